// The control API's routes that are served so far, and the answers for every other request:
// 405 "wrong method" for a known path asked with another method, 404 "no such endpoint".
#pragma once

#include <memory>

#include "velmora/server/api/event_stream.hpp"
#include "velmora/server/api/http_exchange.hpp"
#include "velmora/server/state/server_state.hpp"

namespace velmora::server::api {

// Always one response; never touches the connection.
[[nodiscard]] HttpResponse route_api_request(const std::shared_ptr<ServerState>& state,
                                             const HttpRequest& request,
                                             const EventStreamOptions& stream_options = {});

}  // namespace velmora::server::api
