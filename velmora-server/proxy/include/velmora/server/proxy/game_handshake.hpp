// The handshake the proxy sends the engine: protocol 777 and the engine's own address.
#pragma once

#include <cstdint>
#include <vector>

#include "velmora/platform/socket.hpp"

namespace velmora::proxy {

// The encoded packet for intent 1 (status), 2 (login) or 3 (transfer).
[[nodiscard]] std::vector<std::uint8_t> game_handshake(const platform::SocketAddress& game_addr,
                                                       std::int32_t intent);

// The address without its port: dotted IPv4 or IPv6 text without brackets.
[[nodiscard]] std::string address_ip_text(const platform::SocketAddress& address);

}  // namespace velmora::proxy
