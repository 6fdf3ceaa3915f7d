// The game session: watches one running game process from its launch to its end. It starts
// the two readers of the game's output, hands console lines to the game, carries out stop and
// restart requests, kills a game that takes more than 120 s to stop, and tells the game loop
// how the game ended.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "velmora/platform/process.hpp"
#include "velmora/server/server_state.hpp"
#include "velmora/server/supervisor/console.hpp"
#include "velmora/server/supervisor/engine_log.hpp"
#include "velmora/server/supervisor/game_exit.hpp"
#include "velmora/server/supervisor/release_switch.hpp"

namespace velmora::server::supervisor {

inline constexpr std::chrono::milliseconds session_poll_period{50};
inline constexpr std::chrono::seconds stop_limit{120};

struct SessionOptions {
    // The process-wide count of console control events (Ctrl-C and the like).
    const std::atomic<std::uint32_t>* stop_signals = nullptr;
    // Where the running game's process group is kept for a forced exit (0 while none runs).
    std::atomic<std::uint32_t>* game_group = nullptr;
    // How the output readers echo; the supervisor's own streams when empty.
    std::function<void(GameStream, std::string_view line)> echo;
};

// Blocks until the game process has ended. The game's pipes are taken over: the readers
// get its output pipes, the session its standard input. A release switch in `active_switch`
// is confirmed (and emptied) once the game is up; past its deadline the game is killed and the
// run ends as not up in time. Console events past `signals_seen` (by default: the count at
// the call) are stop requests, so one that came while the game was being started is not lost.
[[nodiscard]] GameExit run_game_session(const std::shared_ptr<ServerState>& state,
                                        platform::Child& game, ConsoleChannel::Receiver& console,
                                        const SessionOptions& options,
                                        std::optional<ReleaseSwitch>* active_switch = nullptr,
                                        std::optional<std::uint32_t> signals_seen = std::nullopt);

}  // namespace velmora::server::supervisor
