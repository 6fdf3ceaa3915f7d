// Binds the game session's and the game loop's proxy hooks to the server state's proxy.
#include "velmora/server/supervisor/proxy_hooks.hpp"

#include "velmora/server/proxy/player_proxy.hpp"

namespace velmora::server {

// Builds the callbacks through which the game session and the game loop tell the player proxy
// about starts, stops and restarts, so that they need not know the proxy type. Each callback holds
// its own shared pointer to the state, which therefore lives as long as they do.
SessionProxy session_proxy_hooks(const std::shared_ptr<ServerState>& state) {
    SessionProxy hooks;
    hooks.game_started = [state](std::uint32_t pid) {
        state->with_proxy([pid](proxy::PlayerProxy& p) { p.game_started(pid); });
    };
    hooks.game_up = [state] { state->with_proxy([](proxy::PlayerProxy& p) { p.game_up(); }); };
    hooks.expect_stop = [state] { state->proxy_expect_stop(); };
    hooks.hold_for_restart = [state](std::optional<std::uint32_t> pid) {
        state->with_proxy([pid](proxy::PlayerProxy& p) { p.hold_for_restart(pid); });
    };
    return hooks;
}

// Replaces hooks already set in `neighbours`, so call it before the loop begins to use them.
void connect_proxy_hooks(GameLoopNeighbours& neighbours,
                         const std::shared_ptr<ServerState>& state) {
    neighbours.session.proxy = session_proxy_hooks(state);
    neighbours.proxy_game_ended = [state](bool stop) { state->notify_proxy_game_ended(stop); };
    neighbours.proxy_stopped = [state] { state->notify_proxy_stopped(); };
}

}  // namespace velmora::server
