// POST /api/v1/update: a switch to an installed release, or without a tag to the newest
// release once downloaded, handed to the game loop, which goes back by itself when the game
// isn't up within the timeout.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "velmora/server/http/http_exchange.hpp"
#include "velmora/server/server_state.hpp"
#include "velmora/server/update/release_lookup.hpp"

namespace velmora::server::api {

// Starts an update to `tag`, or to the newest release of `host`; the outcome shows in the
// status's "update".
[[nodiscard]] std::expected<void, std::string> api_start_update(
    const std::shared_ptr<ServerState>& state, const std::optional<std::string>& tag,
    std::chrono::seconds timeout, const update::CodeHost& host = update::CodeHost::built_in());

[[nodiscard]] http::HttpResponse update_route(const std::shared_ptr<ServerState>& state,
                                              const http::HttpRequest& request);

}  // namespace velmora::server::api
