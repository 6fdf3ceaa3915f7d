// Reading server.properties for the supervisor's own listeners.
#include "velmora/server/service_properties/service_properties.hpp"

#include <fmt/format.h>

#include "velmora/core/try.hpp"
#include "velmora/server_files/random_source.hpp"
#include "velmora/server_launch/settings_properties.hpp"

namespace velmora::server::service_properties {

std::expected<ServiceProperties, core::Error> prepare_service_properties(
    const std::filesystem::path& folder, platform::Clock& clock) {
    // The settings come first because both later steps need them: the write takes its values from
    // them and the read takes the public address. Each step returns at its first error, so a
    // broken server.toml leaves server.properties untouched.
    VELMORA_TRY_ASSIGN(auto settings, server_launch::Settings::load(folder));
    // The prefix names the file that failed, and the original error code is kept beside the new
    // text.
    if (auto written = server_launch::write_server_properties(settings, folder, clock); !written)
        return std::unexpected(core::Error(
            fmt::format("server.properties: {}", written.error().message), written.error().code));
    VELMORA_TRY_ASSIGN(auto model, read_service_properties(folder, settings));
    return ServiceProperties{std::move(settings), std::move(model)};
}

std::expected<server_files::ServerProperties, core::Error> read_service_properties(
    const std::filesystem::path& folder, const server_launch::Settings& settings) {
    VELMORA_TRY_ASSIGN(auto document,
                       server_launch::read_properties_file(folder / "server.properties"));
    // Whatever the model generates for missing keys is thrown away with it.
    server_files::OsRandom random;
    VELMORA_TRY_ASSIGN(
        auto model, server_files::ServerProperties::from_properties(std::move(document), random));
    // This changes the model in memory only. The file still holds the address the game itself
    // binds to.
    expose_public_address(settings, model);
    return model;
}

void expose_public_address(const server_launch::Settings& settings,
                           server_files::ServerProperties& model) {
    // Only the address and port are replaced below; the other properties, RCON's own port among
    // them, stay as the file has them.
    if (!settings.proxy.enabled) return;
    model.server_ip = settings.server.bind;
    model.server_port = settings.server.port;
}

}  // namespace velmora::server::service_properties
