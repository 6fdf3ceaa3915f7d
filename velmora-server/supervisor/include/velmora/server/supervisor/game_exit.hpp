// How one game run ended, as the game session reports it to the game loop.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::server::supervisor {

enum class GameExitKind {
    // Ended after a stop, with exit code 0, or the session lost track of it.
    stopped = 0,
    // A restart was carried out, or the game asked for one with exit code 75.
    restart = 1,
    // A non-zero exit code although nobody asked the game to stop.
    crashed = 2,
    // A pending release switch was not confirmed before its deadline.
    not_up_in_time = 3,
};

struct GameExit {
    GameExitKind kind = GameExitKind::stopped;
    std::uint32_t code = 0;
    friend bool operator==(const GameExit&, const GameExit&) = default;
};

// The exit code a game uses to ask for a restart.
inline constexpr std::uint32_t restart_exit_code = 75;

// "exit code: 1", or with the top bit set "exit code: 0xc0000005", as the platform shows it.
[[nodiscard]] std::string exit_status_text(std::uint32_t code);

}  // namespace velmora::server::supervisor
