// server.toml through the API: its settings as JSON with every secret hidden, and a list of
// `section.name=value` changes checked, written in place (layout kept) and, where the running
// game can take one at once (difficulty, default game mode, whitelist), sent to it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/core/error.hpp"

namespace velmora::server::api {

// Sends one engine request to the running game; true when it took it.
using ConfigLive = std::function<bool(std::string_view request)>;

struct ConfigChangeOutcome {
    std::vector<std::string> saved;
    std::vector<std::string> applied;  // taken by the running game at once
    std::vector<std::string> restart;  // from the next start
    bool running = false;

    [[nodiscard]] nlohmann::json to_json() const;
};

// {"section": {"key": value, ...}, ...}; secrets (tokens, passwords, the webhook) show as
// "(hidden)" when set.
[[nodiscard]] std::expected<nlohmann::json, core::Error> config_json(
    const std::filesystem::path& folder);

// Each assignment is "section.name=value"; the value is read as the key's kind. Nothing is
// written unless every change is valid.
[[nodiscard]] std::expected<ConfigChangeOutcome, core::Error> apply_config_changes(
    const std::filesystem::path& folder, std::span<const std::string> assignments,
    const ConfigLive& live);

}  // namespace velmora::server::api
