// Changing settings by name (`section.name=value`), shared by `config set` and the control
// API: each assignment read against the current settings and converted to its key's type,
// all of them written to server.toml in one edit that keeps the layout, and those the running
// game takes at once sent to it. Also the settings as JSON, with secrets hidden.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/core/error.hpp"
#include "velmora/server/settings_change.hpp"
#include "velmora/server_launch/settings_edit.hpp"
#include "velmora/server_launch/toml/value.hpp"

namespace velmora::server::api {

// One assignment, checked against `current` (the settings' table form, one table per section).
[[nodiscard]] std::expected<server_launch::SettingsChange, core::Error> parse_config_assignment(
    std::string_view text, const server_launch::toml::Table& current);

// Checks every assignment, writes them all or nothing, then, with a sender, hands the changed
// keys the game can take live to it. A later assignment of a key wins.
[[nodiscard]] std::expected<SettingsChangeOutcome, core::Error> apply_config_changes(
    const std::filesystem::path& folder, std::span<const std::string> assignments,
    const LiveSender& sender);

// {"section": {"name": value, ...}, ...}, sorted; every secret that is set shows as "(set)".
[[nodiscard]] std::expected<nlohmann::json, core::Error> config_json(
    const std::filesystem::path& folder);

}  // namespace velmora::server::api
