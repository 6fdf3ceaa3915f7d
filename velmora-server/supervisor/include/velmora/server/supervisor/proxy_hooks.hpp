// The supervisor's calls into the player proxy: the game session's and the game loop's hooks,
// bound to the server state, each under its proxy lock and doing nothing without a proxy.
#pragma once

#include <memory>

#include "velmora/server/state/server_state.hpp"
#include "velmora/server/supervisor/game_loop.hpp"

namespace velmora::server {

// The session's hooks: the run start, the first time the game is up, an expected stop and
// the holds of a restart.
[[nodiscard]] SessionProxy session_proxy_hooks(const std::shared_ptr<ServerState>& state);

// Fills the proxy members of `neighbours`: the session's hooks and the end of each run and
// of the server.
void connect_proxy_hooks(GameLoopNeighbours& neighbours, const std::shared_ptr<ServerState>& state);

}  // namespace velmora::server
