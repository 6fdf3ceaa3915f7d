// Players, kicks, status, save, stop, system messages and game rules.
#include "velmora/server/management/game_methods.hpp"

#include <fmt/format.h>

#include "velmora/core/try.hpp"
#include "velmora/server/management/game_requests.hpp"
#include "velmora/server/management/value_codecs.hpp"

namespace velmora::server::management {
namespace {

// Turns management calls into requests to the running game and shapes its answers as JSON. Player
// calls first fetch the online list, then find_online_player() turns a client's reference into the
// name the game itself reports, and that name goes into the console command. Game rules travel as
// a management line instead, and a stop just sets flags in the shared state. Failures come back as
// RpcError through the VELMORA_TRY macros, which leave the method at the first one.
bool same_ascii_case_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// Removes U+0000..U+001F and U+007F..U+009F, so a reason stays one line of plain text.
std::string without_controls(std::string_view text) {
    // Works on bytes, as the text is UTF-8. The pair C2 85 is dropped whole, while C2 A9 keeps its
    // C2 here and its A9 on the next pass. Other multi-byte characters pass through, since their
    // bytes are above 0x7F.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) continue;
        // U+0080..U+009F are 0xC2 0x80..0x9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// Returns a reference into the object, or to one shared null, so lookups can be chained without
// checks. The object has to outlive the result: don't pass a temporary and keep the reference.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    static const nlohmann::json null_value;
    if (!object.is_object()) return null_value;
    const auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

}  // namespace

// A reply without a "players" array gives an empty list, not an error; an error means the request
// itself failed.
std::expected<nlohmann::json, RpcError> online_players(const std::filesystem::path& folder) {
    VELMORA_TRY_ASSIGN(const auto reply, ask_game(folder, "server-status"));
    auto players = nlohmann::json::array();
    const auto& listed = member(reply, "players");
    if (listed.is_array())
        for (const auto& entry : listed) players.push_back(engine_player_json(entry));
    return players;
}

nlohmann::json server_status(ServerState& state) {
    nlohmann::json status{{"started", false}, {"version", {{"name", "26.3"}, {"protocol", 777}}}};
    if (state.phase() != Phase::running) return status;
    auto players = online_players(state.folder());
    // A game that is running but doesn't answer is reported as not started, so this method has no
    // error to return.
    if (!players) return status;
    status["started"] = true;
    // The key is left out when nobody is online, so clients must not count on an empty array.
    if (!players->empty()) status["players"] = std::move(*players);
    return status;
}

// Has three outcomes: an error for a reference that can't be parsed, nothing for a player who
// isn't online, or the name. An id takes precedence, and one that matches nobody is not retried by
// name. The result has the game's spelling: asking for "steve" finds "Steve".
std::expected<std::optional<std::string>, RpcError> find_online_player(
    const nlohmann::json& online, const nlohmann::json& reference) {
    VELMORA_TRY_ASSIGN(const auto wanted, parse_player(reference));
    const nlohmann::json* found = nullptr;
    if (wanted.id) {
        const auto id = uuid_to_text(*wanted.id);
        for (const auto& player : online)
            if (const auto& pid = member(player, "id"); pid.is_string() && pid == id) {
                found = &player;
                break;
            }
    } else if (wanted.name) {
        for (const auto& player : online)
            if (const auto& name = member(player, "name");
                name.is_string() &&
                same_ascii_case_folded(name.get_ref<const std::string&>(), *wanted.name)) {
                found = &player;
                break;
            }
    }
    if (found == nullptr) return std::nullopt;
    const auto& name = member(*found, "name");
    if (!name.is_string()) return std::nullopt;
    return name.get<std::string>();
}

std::expected<nlohmann::json, RpcError> kick_players(ServerState& state,
                                                     const nlohmann::json& kicks) {
    if (!kicks.is_array()) return std::unexpected(invalid_params_error("Not a list"));
    // Read once for the whole call, so the entries are matched against the same list even as kicks
    // take players off the server.
    VELMORA_TRY_ASSIGN(const auto online, online_players(state.folder()));
    auto kicked = nlohmann::json::array();
    for (const auto& entry : kicks) {
        const auto& player = member(entry, "player");
        VELMORA_TRY_ASSIGN(const auto name, find_online_player(online, player));
        // A player who isn't online is skipped without an error and is missing from the returned
        // list.
        if (!name) continue;
        std::string reason;
        if (const auto component = system_message_component(member(entry, "message"))) {
            // Literal text is preferred over a translation key. The key is sent as it stands,
            // since the console command takes plain text.
            if (const auto& text = member(*component, "text"); text.is_string())
                reason = text.get<std::string>();
            else if (const auto& key = member(*component, "translate"); key.is_string())
                reason = key.get<std::string>();
        }
        // Has to come before the empty test: a reason made of control characters alone becomes
        // empty here, and the command then ends after the name.
        reason = without_controls(reason);
        const auto command = reason.empty() ? fmt::format("kick {}", *name)
                                            : fmt::format("kick {} {}", *name, reason);
        // A failure ends the call at once. Players kicked by earlier passes stay kicked, though
        // the caller gets just the error.
        VELMORA_TRY(console_request(state.folder(), command));
        kicked.push_back(player);
    }
    return kicked;
}

std::expected<bool, RpcError> send_system_message(ServerState& state,
                                                  const nlohmann::json& message) {
    // Checked before anything is sent, so the get<bool>() in the loop below can't throw.
    const auto& overlay = member(message, "overlay");
    if (!overlay.is_boolean()) return std::unexpected(invalid_params_error("No key overlay"));
    const auto component = system_message_component(member(message, "message"));
    if (!component) return false;
    std::vector<std::string> receivers;
    const auto& listed = member(message, "receivingPlayers");
    // No list means everyone, reached with the single selector "@a" and no look at who is online.
    // An empty list means nobody and gives false.
    if (!listed.is_array()) {
        receivers.emplace_back("@a");
    } else {
        if (listed.empty()) return false;
        VELMORA_TRY_ASSIGN(const auto online, online_players(state.folder()));
        for (const auto& reference : listed) {
            VELMORA_TRY_ASSIGN(auto name, find_online_player(online, reference));
            if (name) receivers.push_back(std::move(*name));
        }
    }
    const auto text = compact_json(*component);
    for (const auto& receiver : receivers) {
        const auto command = overlay.get<bool>()
                                 ? fmt::format("title {} actionbar {}", receiver, text)
                                 : fmt::format("tellraw {} {}", receiver, text);
        VELMORA_TRY(console_request(state.folder(), command));
    }
    return true;
}

std::expected<bool, RpcError> save_world(ServerState& state, bool flush) {
    // The true that follows says the game answered without a refusal.
    VELMORA_TRY(console_request(state.folder(), flush ? "save-all flush" : "save-all"));
    return true;
}

bool request_server_stop(ServerState& state) {
    // Set before stop_requested, so a thread that sees the stop already finds that it is a
    // shutdown.
    state.shutdown_requested.store(true);
    state.stop_requested.store(true);
    return true;
}

std::expected<nlohmann::json, RpcError> game_rules_method(
    ServerState& state, std::uint32_t connection, const std::optional<nlohmann::json>& rule) {
    // One method serves both calls: without a rule it reads them, with one it sends the update and
    // puts the rule under "value".
    nlohmann::json request{{"method", rule ? "gamerules/update" : "gamerules"}};
    if (rule) request["value"] = *rule;
    VELMORA_TRY_ASSIGN(auto reply, ask_game(state.folder(), management_line(connection, request)));
    // Looked at before the general refusal because it is the client's mistake: it becomes an
    // invalid-params error, while "error" becomes an internal one.
    if (const auto& invalid = member(reply, "invalid"); invalid.is_string())
        return std::unexpected(invalid_params_error(invalid.get<std::string>()));
    if (auto refused = refusal_of(reply))
        return std::unexpected(RpcError{internal_error, *refused});
    if (reply.is_object())
        if (const auto it = reply.find("value"); it != reply.end()) return *it;
    // Becomes a JSON null result, for a reply that has neither a value nor an error.
    return nullptr;
}

}  // namespace velmora::server::management
