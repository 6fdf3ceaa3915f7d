// Waiting, through the status route, until the server's game runs: after a start, a restart
// or a restore, and before a command that needs the game to answer.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>

#include "api_client.hpp"
#include "velmora/core/error.hpp"
#include "velmora/platform/clock.hpp"

namespace velmora::server::cli {

// Polls GET /api/v1/status every 500 ms for up to 300 s until the phase is "running" with an
// engine pid other than `previous_pid`. With a previous pid (a restart) it prints a progress
// dot to `out` at every poll and takes "stopped" as the end, as it always takes "stopping".
[[nodiscard]] std::expected<void, core::Error> wait_until_running(
    const ApiClient& client, std::optional<std::int64_t> previous_pid,
    platform::Clock& clock = platform::Clock::system());
[[nodiscard]] std::expected<void, core::Error> wait_until_running(
    const ApiClient& client, std::optional<std::int64_t> previous_pid, std::ostream& out,
    platform::Clock& clock);

// For a command the game must answer (cmd, kick, report): waits while the game starts, but a
// game that is stopped fails at once with a hint to start it, since nothing will start it.
[[nodiscard]] std::expected<void, core::Error> wait_for_game(
    const ApiClient& client, platform::Clock& clock = platform::Clock::system());

// "engine_pid" of a status reply when it is a whole number.
[[nodiscard]] std::optional<std::int64_t> engine_pid_of(const nlohmann::json& status);

}  // namespace velmora::server::cli
