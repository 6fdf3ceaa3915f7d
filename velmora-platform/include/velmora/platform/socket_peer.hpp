// The far end of a connected socket, for servers that answer per client address.
#pragma once

#include <expected>
#include <system_error>

#include "velmora/platform/socket.hpp"

namespace velmora::platform {

// The address and port of the socket's peer.
[[nodiscard]] std::expected<SocketAddress, std::error_code> peer_address(const Socket& socket);

}  // namespace velmora::platform
