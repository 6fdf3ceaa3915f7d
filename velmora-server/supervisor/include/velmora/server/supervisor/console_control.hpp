// The console control handler: Ctrl-C, Ctrl-Break, the console closing, logoff and shutdown
// become one process-wide stop counter that `run` and the game session watch. After a close,
// logoff or shutdown the system ends the process once the handler returns, so the handler
// holds it until `run` says the game has stopped, or a grace period has passed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>

#include "velmora/core/error.hpp"
#include "velmora/platform/clock.hpp"

namespace velmora::server::supervisor {

// Counts every console event of the process; never reset.
extern std::atomic<std::uint32_t> STOP_SIGNALS;
// Set by `run` as its last act, once the game has stopped; never cleared.
extern std::atomic<bool> SHUTDOWN_DONE;
// The process group of the running game, 0 while none runs: a forced exit kills it first, so
// the game never runs on unsupervised.
extern std::atomic<std::uint32_t> GAME_PROCESS_GROUP;

// A third Ctrl-C or Ctrl-Break kills the game's process group and ends the process at once:
// the first stops the game cleanly, the second kills it, and a supervisor still stuck after
// that must not need kill -9.
inline constexpr std::uint32_t forced_exit_event_count = 3;
inline constexpr int forced_exit_code = 130;

// How long the handler may hold the process for an event (zero: return at once).
[[nodiscard]] std::chrono::milliseconds console_grace_period(std::uint32_t event);

struct ConsoleCounters {
    std::atomic<std::uint32_t>& stop_signals;
    std::atomic<bool>& shutdown_done;
};

enum class ConsoleOutcome { handled, force_exit };

// One event: counts it, then waits out its grace period (polling the flag every 50 ms on
// `clock`, which is used only for events that have one). Touches only the two atomics.
[[nodiscard]] ConsoleOutcome handle_console_event(ConsoleCounters counters, std::uint32_t event,
                                                  platform::Clock* clock);

// The handler registered with the system: the process-wide counters and the system clock;
// a forced exit kills GAME_PROCESS_GROUP and ends the process with code 130. Always true
// ("handled").
bool console_ctrl_handler(std::uint32_t event);

[[nodiscard]] std::expected<void, core::Error> install_console_ctrl_handler();

}  // namespace velmora::server::supervisor
