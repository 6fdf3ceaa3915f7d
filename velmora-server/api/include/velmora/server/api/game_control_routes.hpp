// POST /api/v1/stop, /start and /restart: requests to the game loop, which acts on them at
// its next pass.
#pragma once

#include <string_view>

#include "velmora/server/http/http_exchange.hpp"
#include "velmora/server/server_state.hpp"

namespace velmora::server::api {

// The answer of the game-control route at `path`; none for any other path.
[[nodiscard]] std::optional<http::HttpResponse> game_control_route(ServerState& state,
                                                                   std::string_view path);

}  // namespace velmora::server::api
