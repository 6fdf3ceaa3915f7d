// What the query protocol reports: names and the maximum from the running game's
// "server-status", the rest from server.properties (with the public address when the proxy
// stands in front of the game).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "velmora/platform/clock.hpp"
#include "velmora/server/query/query_datagrams.hpp"
#include "velmora/server/server_state.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server::query {

// The address others reach this machine on when `server-ip` is empty.
using OutwardAddress = std::function<std::string()>;

// The source address of the route towards a documentation address (nothing is sent), or
// "0.0.0.0" when there is none.
[[nodiscard]] std::string probe_outward_address();

// Nothing when the game isn't running, server.properties can't be read or the engine doesn't
// answer; nothing is logged.
[[nodiscard]] std::optional<QueryStatus> build_query_status(const ServerState& state,
                                                            const server_launch::Settings& settings,
                                                            platform::Clock& clock,
                                                            const OutwardAddress& outward);

}  // namespace velmora::server::query
