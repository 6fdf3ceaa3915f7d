// POST /api/v1/update: a switch to an installed release, handed to the game loop, which
// goes back by itself when the game isn't up within the timeout.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "velmora/server/api/http_exchange.hpp"
#include "velmora/server/state/server_state.hpp"

namespace velmora::server::api {

// Starts an update to `tag`; the outcome shows in the status's "update".
[[nodiscard]] std::expected<void, std::string> api_start_update(
    ServerState& state, const std::optional<std::string>& tag, std::chrono::seconds timeout);

[[nodiscard]] HttpResponse update_route(ServerState& state, const HttpRequest& request);

}  // namespace velmora::server::api
