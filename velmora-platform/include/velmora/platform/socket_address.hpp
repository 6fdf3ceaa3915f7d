// Parsing of a numeric socket address, "127.0.0.1:8130" or "[::1]:8131". Host names are never
// looked up; the address text goes through the platform's own address parser.
#pragma once

#include <optional>
#include <string_view>

#include "velmora/platform/socket.hpp"

namespace velmora::platform {

// None for anything but an IPv4 address and port, or an IPv6 address in brackets and port.
[[nodiscard]] std::optional<SocketAddress> parse_socket_address(std::string_view text);

}  // namespace velmora::platform
