// The status relay: the engine's own server-list answer while it accepts players, a
// made-up "restarting" answer otherwise; pings are answered by the proxy itself.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "velmora/core/error.hpp"
#include "velmora/protocol/connection/connection.hpp"

namespace velmora::server::proxy {

class PlayerProxy;

[[nodiscard]] std::string restarting_status(std::int32_t protocol_version);

[[nodiscard]] std::expected<void, core::Error> relay_status(protocol::Connection& client,
                                                            PlayerProxy& proxy,
                                                            std::int32_t protocol_version);

// The engine's status JSON; an error only selects the made-up answer.
[[nodiscard]] std::expected<std::string, core::Error> fetch_game_status(const PlayerProxy& proxy);

}  // namespace velmora::server::proxy
