// The handshake the proxy sends the engine: protocol 777 and the engine's own address.
#pragma once

#include <cstdint>
#include <vector>

#include "velmora/platform/socket.hpp"

namespace velmora::server::proxy {

// The one client protocol the proxy and the engine speak.
inline constexpr std::int32_t game_protocol = 777;

// The encoded packet for intent 1 (status), 2 (login) or 3 (transfer).
[[nodiscard]] std::vector<std::uint8_t> game_handshake(const platform::SocketAddress& game_addr,
                                                       std::int32_t intent);

}  // namespace velmora::server::proxy
