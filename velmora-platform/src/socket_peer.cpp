// Reading the peer address of a connected socket.
#include "velmora/platform/socket_peer.hpp"

#include "socket_native.hpp"

namespace velmora::platform {

std::expected<SocketAddress, std::error_code> peer_address(const Socket& socket) {
    return detail::socket_address(socket.handle(), detail::SocketEnd::peer);
}

}  // namespace velmora::platform
