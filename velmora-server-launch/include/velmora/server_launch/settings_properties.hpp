// From server.toml to server.properties: the game reads only its own file, so before every
// start the pairs the settings decide are laid over the existing file, keeping every key the
// settings don't name. Also what the game will see for one key, without writing anything.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/java_properties/properties.hpp"
#include "velmora/platform/clock.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server_launch {

using PropertyPairs = std::vector<std::pair<std::string, std::string>>;

// Lays the settings' pairs over <dir>/server.properties and replaces it atomically; returns
// the pairs written, which the copy-back after the run compares against. `clock` gives the
// file's date line. The error's code is invalid_argument for a file that can't be parsed,
// otherwise the read or write error.
[[nodiscard]] std::expected<PropertyPairs, core::Error> write_server_properties(
    const Settings& settings, const std::filesystem::path& dir,
    platform::Clock& clock = platform::Clock::system());

// The value the game will see for `key`: the file with the settings' pairs laid over it.
[[nodiscard]] std::optional<std::string> effective_property(const Settings& settings,
                                                            const std::filesystem::path& dir,
                                                            std::string_view key);

// The op-permission-level new ops.json entries get.
[[nodiscard]] std::int32_t effective_op_permission_level(const Settings& settings,
                                                         const std::filesystem::path& dir);

// A .properties file as a document; the error is the read error's own text, or
// "{path}, line {line}: Malformed \uxxxx encoding.".
[[nodiscard]] std::expected<java_properties::Properties, core::Error> read_properties_file(
    const std::filesystem::path& path);

}  // namespace velmora::server_launch
