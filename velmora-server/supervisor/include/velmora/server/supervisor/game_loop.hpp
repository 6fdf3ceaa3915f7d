// The game loop: the last step of `run`, lasting as long as the server. Each cycle writes
// server.properties from the current server.toml, launches the game, lets the game session
// watch it, copies back what the game changed, and then starts it again, waits for the
// operator, backs off after a crash, or ends the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/server/server_state.hpp"
#include "velmora/server/supervisor/console.hpp"
#include "velmora/server/supervisor/game_session.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server::supervisor {

// Five crashes within this window end the server.
inline constexpr std::chrono::seconds crash_window{600};
inline constexpr std::chrono::milliseconds crash_delay_poll{100};

// The parts of the server the loop calls on that may be absent from a build; an empty member
// is a step this build does not have.
struct GameLoopNeighbours {
    // A restore asked for since the last start, put in place before the game starts.
    std::function<std::expected<void, core::Error>(ServerState&, const server_launch::Settings&)>
        apply_pending_restore;
    // The start-up chunk prune.
    std::function<std::expected<void, core::Error>(ServerState&, const server_launch::Settings&)>
        prune_on_start;
    SessionOptions session;
};

struct GameLoopStart {
    std::filesystem::path program;
    std::filesystem::path resources;
    // The private port of a running proxy; none when the proxy is off.
    std::optional<std::uint16_t> proxy_port;
};

// Runs until the server ends: nothing on request, the failure text when it gives up.
[[nodiscard]] std::expected<void, core::Error> game_loop(const std::shared_ptr<ServerState>& state,
                                                         ConsoleChannel::Receiver& console,
                                                         GameLoopStart start,
                                                         const GameLoopNeighbours& neighbours);

// Drops, in order, every crash time 600 s or more before `now`.
void forget_old_crashes(std::vector<platform::Clock::time_point>& crash_times,
                        platform::Clock::time_point now);

}  // namespace velmora::server::supervisor
