// What a settings change reports back, and how one change reaches a running game: saved
// keys, keys the game took at once, keys that wait for the next start.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::server {

struct SettingsChangeOutcome {
    std::vector<std::string> saved;
    std::vector<std::string> applied;
    std::vector<std::string> restart;
    bool running = false;

    [[nodiscard]] nlohmann::json to_json() const;
};

// The engine request line that sets one of the game's management settings:
// management 0 {"method":"serversettings/<name>/set","value":<value>}
[[nodiscard]] std::string management_set_command(std::string_view name,
                                                 const nlohmann::json& value);

// Sends one console or management line to the running game; true when the game took it, false
// when it refused or nothing was sent.
using LiveSender = std::function<bool(std::string_view line)>;

// The sender of `config set`: sends only while the server reported the phase "running".
[[nodiscard]] LiveSender send_to_running_game(bool phase_was_running,
                                              std::filesystem::path server_dir);

}  // namespace velmora::server
