// Starting the game engine for one game run: its command line (--resources, --control-socket,
// --transfers, --dedicated, --nogui), working folder, environment and creation flags, and,
// when the program lies in a launcher cache, the run leases held for as long as it runs.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/mod_package/run_leases.hpp"
#include "velmora/platform/process.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server_launch {

// Our own variables that carry a secret and are no business of the engine.
inline constexpr std::string_view engine_withheld_variables[] = {
    "MINECRAFT_MANAGEMENT_TLS_KEYSTORE_PASSWORD"};

// The engine's process description; the error is making a folder absolute.
[[nodiscard]] std::expected<platform::ProcessLaunch, std::error_code> engine_command(
    const std::filesystem::path& program, const std::filesystem::path& resources,
    const std::filesystem::path& dir, bool low_memory,
    const std::optional<std::string>& transfer_limits);

// The supervisor's own variables for the engine. Each one whose setting is off is removed,
// so a value left in the shell (VELMORA_DAB=1) never switches a feature on behind server.toml.
void add_supervisor_environment(platform::ProcessLaunch& command, bool parallel_tick,
                                const Entities& entities);

// The started engine with its three pipes, and the leases it runs under. Dropping it
// releases the leases; the process itself is the game session's to stop.
struct RunningGame {
    platform::Child process;
    std::vector<mod_package::RunLease> leases;
};

struct EngineLaunch {
    std::filesystem::path program;
    std::filesystem::path resources;
    std::filesystem::path dir;
    bool low_memory = false;
    bool parallel_tick = false;
    Entities entities;
    std::optional<std::string> transfer_limits;
};

// Every error is one line of text.
[[nodiscard]] std::expected<RunningGame, core::Error> launch_engine(const EngineLaunch& launch);

// The same from the loaded settings.
[[nodiscard]] EngineLaunch engine_launch_from(const Settings& settings,
                                              const std::filesystem::path& program,
                                              const std::filesystem::path& resources,
                                              const std::filesystem::path& dir);

}  // namespace velmora::server_launch
