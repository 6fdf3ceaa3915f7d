// The game's server.properties as the supervisor's own listeners (RCON, query) read it. With
// the player proxy on, the file holds the game's private loopback address and port, which
// nobody outside reaches; the listeners take the address and port the proxy serves instead.
#pragma once

#include <expected>
#include <filesystem>

#include "velmora/core/error.hpp"
#include "velmora/platform/clock.hpp"
#include "velmora/server_files/server_properties.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server::service_properties {

struct ServiceProperties {
    server_launch::Settings settings;
    server_files::ServerProperties model;
};

// Loads server.toml, writes server.properties from it (so a listener reads what the coming
// game reads) and models the file. Errors are the loader's and reader's texts, a write
// failure "server.properties: {}".
[[nodiscard]] std::expected<ServiceProperties, core::Error> prepare_service_properties(
    const std::filesystem::path& folder, platform::Clock& clock);

// Models the folder's server.properties as it is, with `settings`' public address laid over.
[[nodiscard]] std::expected<server_files::ServerProperties, core::Error> read_service_properties(
    const std::filesystem::path& folder, const server_launch::Settings& settings);

// With the proxy on, `server-ip` and `server-port` become the proxy's: `[server] bind` and
// `[server] port`. Without it the model is left as the game reads it.
void expose_public_address(const server_launch::Settings& settings,
                           server_files::ServerProperties& model);

}  // namespace velmora::server::service_properties
