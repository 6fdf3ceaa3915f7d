// The player list commands, on the running game or on the folder's files.
#include "list_commands.hpp"

#include <fmt/format.h>
#include <iostream>
#include <ostream>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_client.hpp"
#include "server_commands.hpp"
#include "velmora/core/try.hpp"
#include "velmora/server/admin/offline_lists.hpp"
#include "velmora/server/engine_control.hpp"
#include "velmora/server/supervisor/instance_lock.hpp"
#include "velmora/server_files/user_lists.hpp"
#include "velmora/server_launch/settings.hpp"
#include "wait_until_running.hpp"

namespace velmora::server::cli {
namespace {

namespace sf = server_files;

// An offline-mode server: the game can't look the name up, so it is given the player's
// offline UUID. The game owns whitelist.json while it runs; it is only read here.
std::expected<void, core::Error> whitelist_add_offline_mode(const std::filesystem::path& dir,
                                                            const std::string& name,
                                                            std::ostream& out,
                                                            platform::Clock& clock) {
    // Opened before anything else, so when the lock couldn't be had for some other reason than a
    // running server, the command ends here with open_running's error.
    VELMORA_TRY_ASSIGN(const auto client, open_running(dir));
    // The false asks for the offline-mode profile; a failed look-up ends the command before the
    // list file is opened.
    VELMORA_TRY_ASSIGN(const auto profile, admin::lookup_player_or_error(name, false));
    sf::WhitelistList list(dir / sf::whitelist_file_name);
    VELMORA_TRY(list.load_or_keep());
    // Matched by UUID rather than by name, and before the wait below: a player already on the list
    // is a success that sends the game nothing.
    if (list.contains(profile.uuid)) {
        out << "Player is already whitelisted\n";
        return {};
    }
    // The request goes out once and isn't repeated here, so the game has to be ready to answer it
    // first.
    VELMORA_TRY(wait_for_game(client, clock));
    const auto line = whitelist_add_request(sf::format_uuid(profile.uuid), name);
    // A refusal is the game's own answer, while failed means no answer came. The latter leaves the
    // switch for the error at the end, which points the operator to the logs.
    switch (engine_request_once(dir, line)) {
        case EngineRequestOutcome::accepted:
            out << fmt::format("Added {} to the whitelist\n", name);
            return {};
        case EngineRequestOutcome::refused:
            return std::unexpected(
                core::Error(fmt::format("the game refused to add {} to the whitelist", name)));
        case EngineRequestOutcome::failed:
            break;
    }
    return std::unexpected(core::Error(
        fmt::format("the game didn't answer the whitelist add of {}; `velmora-server logs` "
                    "shows why",
                    name)));
}

}  // namespace

std::string whitelist_add_request(const std::string& uuid, std::string_view name) {
    // The entries value is built with an explicit array() because nlohmann's brace lists would
    // turn a lone group of pairs into an object. Keys are written in sorted order, so a player
    // Alex gives {"entries":[{"id":"...","name":"Alex"}],"method":"allowlist/add"}.
    const nlohmann::json request = {
        {"entries", nlohmann::json::array({{{"id", uuid}, {"name", name}}})},
        {"method", "allowlist/add"}};
    // dump() without an indent stays on one line and escapes line breaks inside strings, so a name
    // can't split the request in two.
    return "management 0 " + request.dump();
}

// Tries the instance lock to choose between two ways: holding it, the files are edited here;
// otherwise the change goes to the running game. Settings are loaded first because both ways need
// them, so an unreadable configuration fails the command either way.
std::expected<void, core::Error> cli_lists(const std::filesystem::path& dir, std::string_view word,
                                           std::span<const std::string> words, std::ostream& out,
                                           platform::Clock& clock) {
    VELMORA_TRY_ASSIGN(const auto settings, server_launch::Settings::load(dir));
    // The lock lives as long as this if statement, so it is still held while the files are edited
    // and the outcome is printed.
    if (auto lock = supervisor::InstanceLock::try_acquire(dir)) {
        VELMORA_TRY_ASSIGN(const auto outcome,
                           admin::edit_user_lists_offline(dir, settings, word, words));
        out << outcome.output << '\n';
        return {};
    }
    // Held: a server runs (or the lock can't be had, which open_running words).
    if (word == "whitelist" && words.size() == 2 && words[0] == "add" &&
        !settings.server.online_mode)
        return whitelist_add_offline_mode(dir, words[1], out, clock);
    // The command is passed on word by word, the list word in front: op with Alex becomes {"op",
    // "Alex"}. Whitelist words other than a two-word add come this way too, even in offline mode.
    std::vector<std::string> line{std::string(word)};
    line.insert(line.end(), words.begin(), words.end());
    return cli_cmd(dir, line, out, clock);
}

namespace {

// Turns the void result into exit code 0; an error is handed on unchanged.
std::expected<int, core::Error> list_word(const std::filesystem::path& dir, std::string_view word,
                                          std::span<const std::string> args) {
    VELMORA_TRY(cli_lists(dir, word, args, std::cout, platform::Clock::system()));
    return 0;
}

std::expected<int, core::Error> moderation_word(const std::filesystem::path& dir,
                                                std::string_view word,
                                                std::span<const std::string> args) {
    // Has to come before the list step: an error here ends the command with neither the files nor
    // the game's lists touched by list_word.
    VELMORA_TRY(cli_moderate(dir, word, args, std::cout, platform::Clock::system()));
    return list_word(dir, word, args);
}

}  // namespace

// The literal given here is what the offline edit and the running game both receive as the
// command, so it must stay the word they know.
std::expected<int, core::Error> op_word(const std::filesystem::path& dir,
                                        std::span<const std::string> args) {
    return list_word(dir, "op", args);
}
std::expected<int, core::Error> deop_word(const std::filesystem::path& dir,
                                          std::span<const std::string> args) {
    return list_word(dir, "deop", args);
}
std::expected<int, core::Error> whitelist_word(const std::filesystem::path& dir,
                                               std::span<const std::string> args) {
    return list_word(dir, "whitelist", args);
}
// Unlike op, deop and whitelist, the four ban words go through moderation_word, so cli_moderate
// sees them first.
std::expected<int, core::Error> ban_word(const std::filesystem::path& dir,
                                         std::span<const std::string> args) {
    return moderation_word(dir, "ban", args);
}
std::expected<int, core::Error> pardon_word(const std::filesystem::path& dir,
                                            std::span<const std::string> args) {
    return moderation_word(dir, "pardon", args);
}
// The command word has a hyphen where the function name has an underscore.
std::expected<int, core::Error> ban_ip_word(const std::filesystem::path& dir,
                                            std::span<const std::string> args) {
    return moderation_word(dir, "ban-ip", args);
}
std::expected<int, core::Error> pardon_ip_word(const std::filesystem::path& dir,
                                               std::span<const std::string> args) {
    return moderation_word(dir, "pardon-ip", args);
}

}  // namespace velmora::server::cli
