// Changing server.toml in place: re-read, set the changed keys with the layout-preserving
// editor, prove the result is valid settings, and only then replace the file. Comments,
// blank lines, key order and spacing of everything else stay as the operator left them.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"
#include "velmora/server_launch/toml/value.hpp"

namespace velmora::server_launch {

// One key of one section (a table of the root; nested tables can't be named).
struct SettingsChange {
    std::string section;
    std::string key;
    toml::Value value;
};

// The settings-file lock: held around read, change, check and write of server.toml by
// every edit and by the copy-back after a game run.
[[nodiscard]] std::unique_lock<std::mutex> lock_settings_file();

// Applies `changes` in order (a later change to the same key wins) and replaces
// `<folder>/server.toml`, or writes nothing and returns the one error text.
[[nodiscard]] std::expected<void, core::Error> edit_server_toml(
    const std::filesystem::path& folder, std::span<const SettingsChange> changes);
[[nodiscard]] std::expected<void, core::Error> edit_server_toml_key(
    const std::filesystem::path& folder, std::string_view section, std::string_view key,
    const toml::Value& value);

// The check an edited text must pass before it is written: the settings reading and
// validation in production, a stand-in where that is not wanted.
using SettingsCheck = std::function<std::expected<void, core::Error>(std::string_view text)>;

// edit_server_toml with the given check in place of reading the settings.
[[nodiscard]] std::expected<void, core::Error> edit_server_toml_checked(
    const std::filesystem::path& folder, std::span<const SettingsChange> changes,
    const SettingsCheck& check);

// A server.properties value as TOML: "" the empty string, exactly "true"/"false" a boolean,
// a canonical decimal integer in the signed 64-bit range an integer, anything else the text.
[[nodiscard]] toml::Value property_to_toml_value(std::string_view text);

// A server.properties value as the given kind: an integer (white space around it removed,
// an optional sign; no value when it is not one), a boolean ("true" in any ASCII case), or
// for any other kind the text unchanged.
[[nodiscard]] std::optional<toml::Value> property_to_toml_value_as(std::string_view text,
                                                                   toml::Kind kind);

}  // namespace velmora::server_launch
