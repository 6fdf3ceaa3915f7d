// Moderation: the body checked, one console command sent, and whether the list changed.
#include "velmora/server/admin/moderation.hpp"

#include <fmt/format.h>

#include "velmora/core/try.hpp"
#include "velmora/core/unicode_space.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/server/admin/names.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server::admin {
namespace {

using json = nlohmann::json;

// Turns a JSON request body into one moderation step and reports whether it changed anything.
// moderate first has moderation_command check the body and build the console line, so a bad body
// is refused before a file or the game is touched. With the game stopped, operator and whitelist
// actions edit files through edit_user_lists_offline; the rest goes to the running game as a
// console request. There, the change is found by comparing the watched file before and after, or,
// for a kick, from the player list taken beforehand. Both routes work under moderation_lock.
constexpr std::string_view name_message =
    "the body needs \"name\": a player's name (1 to 16 characters, no spaces)";
constexpr std::string_view ip_message = "the body needs \"ip\": an IPv4 or IPv6 address";
constexpr std::string_view enabled_message = "the body needs \"enabled\": true or false";

// Gives a pointer into body, so it is good only while body lives unchanged. A key that holds JSON
// null yields a non-null pointer; nullptr means the key is absent or body is not an object.
const json* member(const json& body, std::string_view key) {
    if (!body.is_object()) return nullptr;
    const auto it = body.find(key);
    return it == body.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const json& body, std::string_view key) {
    const json* value = member(body, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// A missing "ip", a non-string one and a malformed one all come back as nullopt; the caller
// decides whether that is an error or a reason to try the name.
std::optional<std::string> body_address(const json& body) {
    auto ip = text_member(body, "ip");
    if (!ip || !is_ip_address(*ip)) return std::nullopt;
    return ip;
}

Refusal bad_request(std::string_view message) {
    return Refusal{400, std::string(message)};
}

std::optional<std::string> read_file_if_exists(const std::filesystem::path& folder,
                                               std::string_view name) {
    // Any failed read counts as no file, not just a missing one. moderate compares two such
    // results, so a file that first appears during the command differs from nullopt and counts as
    // a change.
    auto text = platform::read_whole_file(folder / name);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// The file whose change a command shows; none for a kick.
std::optional<std::string_view> watched_file(ModerationAction action) {
    switch (action) {
        case ModerationAction::kick:
            return std::nullopt;
        case ModerationAction::ban:
        case ModerationAction::pardon:
            return "banned-players.json";
        case ModerationAction::ban_ip:
        case ModerationAction::pardon_ip:
            return "banned-ips.json";
        case ModerationAction::op:
        case ModerationAction::deop:
            return "ops.json";
        case ModerationAction::whitelist_add:
        case ModerationAction::whitelist_remove:
            return "whitelist.json";
        case ModerationAction::whitelist_switch:
            return "server.properties";
    }
    return std::nullopt;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds only A to Z, independent of locale, which is enough for names made of ASCII
        // letters, digits and underscores: 'S' becomes 's', while '_' stays as it is.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Tells moderate whether the player to be kicked is online. A missing or non-array list means no,
// and entries without a string "name" are passed over.
bool json_list_contains_name(const json* list, std::string_view name) {
    if (!list || !list->is_array()) return false;
    for (const auto& item : *list) {
        const json* entry_name = member(item, "name");
        if (entry_name && entry_name->is_string() &&
            equals_ignoring_ascii_case(entry_name->get_ref<const std::string&>(), name))
            return true;
    }
    return false;
}

// The list command a stopped game's files take for the action, if any.
std::optional<std::pair<std::string, std::vector<std::string>>> offline_command(
    ModerationAction action, const json& body) {
    // The fallback to "" is not met in practice: moderate calls this only after moderation_command
    // has accepted the name for the same action and body.
    const auto name = [&] { return text_member(body, "name").value_or(""); };
    switch (action) {
        case ModerationAction::op:
            return std::pair{std::string("op"), std::vector{name()}};
        case ModerationAction::deop:
            return std::pair{std::string("deop"), std::vector{name()}};
        case ModerationAction::whitelist_add:
            return std::pair{std::string("whitelist"), std::vector<std::string>{"add", name()}};
        case ModerationAction::whitelist_remove:
            return std::pair{std::string("whitelist"), std::vector<std::string>{"remove", name()}};
        case ModerationAction::whitelist_switch:
            // The pointer is used without a check because moderation_command has already refused a
            // body whose "enabled" is missing or not a boolean. Calling this before that check
            // could dereference null.
            return std::pair{
                std::string("whitelist"),
                std::vector<std::string>{member(body, "enabled")->get<bool>() ? "on" : "off"}};
        // Kicks, bans and pardons, by name or by address, have no offline form here, so moderate
        // goes on to the connection step for them even when the game is stopped.
        default:
            return std::nullopt;
    }
}

json answer(bool changed, json output) {
    return json{{"changed", changed}, {"output", std::move(output)}};
}

}  // namespace

std::expected<std::string, std::string> body_player_name(const json& body) {
    auto name = text_member(body, "name");
    if (!name || !is_player_name(*name)) return std::unexpected(std::string(name_message));
    return std::move(*name);
}

// Gives the reason with a leading space, or an empty string, so that moderation_command can append
// it directly: "ban Steve" plus " griefing" is "ban Steve griefing", and without a reason no stray
// space is left. A "reason" that is not a string counts as absent.
std::expected<std::string, std::string> body_reason(const json& body) {
    const auto reason = text_member(body, "reason");
    if (!reason) return std::string();
    const auto trimmed = core::trim_unicode_white_space(*reason);
    if (trimmed.empty()) return std::string();
    const auto refused = [] {
        return std::unexpected(
            fmt::format("\"reason\" is one line of at most {} characters", max_reason_characters));
    };
    if (!core::is_valid_utf8(trimmed)) return refused();
    // The limit is on code points, not bytes, so an accented letter stored in two bytes uses up
    // one character. Decoding comes after the validity check, so malformed text is refused first.
    const auto characters = core::decode_utf8(trimmed);
    if (characters.size() > max_reason_characters) return refused();
    // The reason becomes part of a single console line, so a line feed inside it must not get
    // through. One at the very end has already been trimmed away and does no harm to the request.
    for (const char32_t c : characters)
        if (core::is_control_character(c)) return refused();
    return " " + std::string(trimmed);
}

std::expected<std::string, Refusal> moderation_command(ModerationAction action, const json& body) {
    // The format arrives as a runtime value, so fmt cannot check it at compile time: each caller
    // must pass text with exactly one {}. The name goes in as an argument and has passed
    // is_player_name, so it holds no space that would start another console argument.
    const auto with_name = [&](std::string_view format) -> std::expected<std::string, Refusal> {
        auto name = body_player_name(body);
        if (!name) return std::unexpected(bad_request(name.error()));
        return fmt::format(fmt::runtime(format), *name);
    };
    const auto with_reason = [&](std::string_view word,
                                 std::string target) -> std::expected<std::string, Refusal> {
        auto reason = body_reason(body);
        if (!reason) return std::unexpected(bad_request(reason.error()));
        return fmt::format("{} {}{}", word, target, *reason);
    };
    switch (action) {
        case ModerationAction::kick:
        case ModerationAction::ban: {
            auto name = body_player_name(body);
            if (!name) return std::unexpected(bad_request(name.error()));
            return with_reason(action == ModerationAction::kick ? "kick" : "ban", *name);
        }
        case ModerationAction::ban_ip: {
            auto target = body_address(body);
            // The address is tried first, and the player name is used only when no valid address
            // was given. If both fail, the answer asks for the name.
            if (!target) {
                auto name = body_player_name(body);
                if (!name) return std::unexpected(bad_request(name_message));
                target = std::move(*name);
            }
            return with_reason("ban-ip", *target);
        }
        case ModerationAction::pardon_ip: {
            auto address = body_address(body);
            if (!address) return std::unexpected(bad_request(ip_message));
            return "pardon-ip " + *address;
        }
        case ModerationAction::pardon:
            return with_name("pardon {}");
        case ModerationAction::op:
            return with_name("op {}");
        case ModerationAction::deop:
            return with_name("deop {}");
        case ModerationAction::whitelist_add:
            return with_name("whitelist add {}");
        case ModerationAction::whitelist_remove:
            return with_name("whitelist remove {}");
        case ModerationAction::whitelist_switch: {
            const json* enabled = member(body, "enabled");
            if (!enabled || !enabled->is_boolean())
                return std::unexpected(bad_request(enabled_message));
            return enabled->get<bool>() ? "whitelist on" : "whitelist off";
        }
    }
    // Reached only for an action value that none of the cases above handles.
    return std::unexpected(bad_request(name_message));
}

std::mutex& moderation_lock() {
    // A function-local static gives the process one mutex, built on first use even if threads race
    // to it. It is not recursive, so a thread that already holds it must not call moderate.
    static std::mutex lock;
    return lock;
}

Answer moderate(ServerState& state, const GameConnector& connect, ModerationAction action,
                std::string_view body_text, const ModerationOptions& options) {
    // With exceptions turned off, malformed JSON gives a discarded value. It is passed on as null,
    // so it gets the same 400 as a body that lacks the required member.
    const json body = json::parse(body_text, nullptr, false);
    VELMORA_TRY_ASSIGN(auto command,
                       moderation_command(action, body.is_discarded() ? json(nullptr) : body));

    if (state.phase() == Phase::stopped) {
        if (auto offline = offline_command(action, body)) {
            auto settings = server_launch::Settings::load(state.folder());
            if (!settings) return std::unexpected(Refusal{409, settings.error().message});
            // Load, change and save under the lock, or two edits at once lose one entry.
            std::lock_guard lock(moderation_lock());
            auto outcome = edit_user_lists_offline(state.folder(), *settings, offline->first,
                                                   offline->second, options.offline);
            if (!outcome) return std::unexpected(Refusal{409, outcome.error().message});
            // The offline reply is one text, wrapped in an array; the online route below passes on
            // the game's "output" value as it came.
            return answer(outcome->changed, json::array({outcome->output}));
        }
    }

    VELMORA_TRY_ASSIGN(auto connection, connect_running_game(state, connect));
    GameConnection& game = *connection;

    // Held from the first look at the file or player list until the second read, so that another
    // call to moderate cannot alter the file in between and have its change credited to this
    // command.
    std::lock_guard lock(moderation_lock());
    const auto file = watched_file(action);
    bool was_online = false;
    std::optional<std::string> before;
    if (file) {
        before = read_file_if_exists(state.folder(), *file);
    } else {
        // The player list has to be fetched before the kick, since afterwards the player may be
        // gone. For a kick, "changed" therefore means that the player was online when asked.
        VELMORA_TRY_ASSIGN(auto status, request_server_status(game));
        was_online = json_list_contains_name(member(status, "players"),
                                             member(body, "name")->get_ref<const std::string&>());
    }
    auto reply = game.request("console " + command);
    if (!reply) return std::unexpected(no_answer(reply.error()));
    // Compares whole file contents. Banning somebody already listed, for example, counts as no
    // change if the file stays byte for byte the same.
    const bool changed = file ? before != read_file_if_exists(state.folder(), *file) : was_online;
    state.log("INFO", "Control API: " + command);
    const json* output = member(*reply, "output");
    return answer(changed, output ? *output : json(nullptr));
}

}  // namespace velmora::server::admin
