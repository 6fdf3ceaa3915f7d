// The config command: show the settings, or set some and say where each change stands.
#include "config_command.hpp"

#include <ostream>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api_client.hpp"
#include "velmora/core/try.hpp"
#include "velmora/server/api/config_change.hpp"
#include "velmora/server/settings_change.hpp"

namespace velmora::server::cli {
namespace {

using nlohmann::json;

// Shows or changes the settings of a server folder. Without words to act on, the settings are read
// and printed as JSON or as "section.name = value" lines. With `set`, a probe first tells whether
// a server and its game are running, which decides whether the changes also get a sender to the
// live game. The outcome then says which keys were saved, applied or wait for a restart.
std::string joined(const std::vector<std::string>& keys) {
    return fmt::format("{}", fmt::join(keys, ", "));
}

void print_outcome(const SettingsChangeOutcome& outcome, std::ostream& out) {
    if (!outcome.running) {
        out << fmt::format("Saved {}: the server uses them from its next start.\n",
                           joined(outcome.saved));
        return;
    }
    // Either list may be empty, and its line is then left out.
    std::string text;
    if (!outcome.applied.empty()) text += fmt::format("Applied now: {}\n", joined(outcome.applied));
    if (!outcome.restart.empty())
        text += fmt::format("Saved; restart the server to apply: {} (`velmora-server restart`)\n",
                            joined(outcome.restart));
    out << text;
}

}  // namespace

// The answer has three states: empty when no server holds the folder, false when one does but its
// game isn't running, and true when the phase is "running".
std::expected<std::optional<bool>, core::Error> server_game_probe(
    const std::filesystem::path& dir) {
    VELMORA_TRY_ASSIGN(const auto client, ApiClient::open(dir));
    if (!client) return std::nullopt;
    // A status that fails to come counts as a game that isn't running: the change is still
    // saved, for the next start.
    const auto status = client->request("GET", "/api/v1/status", std::nullopt, api_reply_timeout);
    // is_object has to come first, because value throws on JSON that isn't an object; a missing
    // phase becomes null and so compares unequal.
    return status && status->is_object() && status->value("phase", json()) == "running";
}

std::expected<int, core::Error> cli_config(const std::filesystem::path& dir,
                                           std::span<const std::string> words, std::ostream& out,
                                           const GameProbe& probe) {
    // --json is taken out wherever it stands, so "--json set a.b=1" and "set a.b=1 --json" are
    // read alike.
    bool as_json = false;
    std::vector<std::string> rest;
    for (const auto& word : words) {
        if (word == "--json")
            as_json = true;
        else
            rest.push_back(word);
    }

    if (rest.empty()) {
        VELMORA_TRY_ASSIGN(const auto config, api::config_json(dir));
        if (as_json) {
            out << config.dump() << '\n';
            return 0;
        }
        for (const auto& [section, table] : config.items()) {
            // Entries outside a section have no "section.name" form, so the plain listing leaves
            // them out; the JSON output shows them.
            if (!table.is_object()) continue;
            for (const auto& [name, value] : table.items())
                out << fmt::format("{}.{} = {}\n", section, name, value.dump());
        }
        return 0;
    }
    if (rest.front() != "set" || rest.size() < 2)
        return std::unexpected(
            core::Error("config takes no arguments, or `set KEY=VALUE...` (for example: config set "
                        "world.difficulty=hard)"));

    VELMORA_TRY_ASSIGN(const auto game, probe(dir));
    LiveSender sender;
    // This tests whether there is an answer, not whether it is true: a server whose game isn't
    // running still gets a sender, made with false. Without a server the sender stays empty.
    if (game) sender = send_to_running_game(*game, dir);
    // The span skips "set" and points into rest, which must stay unchanged until the changes are
    // applied.
    const std::span<const std::string> assignments(rest.begin() + 1, rest.end());
    VELMORA_TRY_ASSIGN(const auto outcome, api::apply_config_changes(dir, assignments, sender));
    if (as_json)
        out << outcome.to_json().dump() << '\n';
    else
        print_outcome(outcome, out);
    return 0;
}

}  // namespace velmora::server::cli
