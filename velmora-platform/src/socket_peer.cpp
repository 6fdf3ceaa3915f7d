// Reading the peer address of a connected socket.
#include "velmora/platform/socket_peer.hpp"

#include <cerrno>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif

namespace velmora::platform {

std::expected<SocketAddress, std::error_code> peer_address(const Socket& socket) {
    sockaddr_storage storage{};
#ifdef _WIN32
    int len = sizeof storage;
    if (getpeername(static_cast<SOCKET>(socket.handle()), reinterpret_cast<sockaddr*>(&storage),
                    &len) != 0)
        return std::unexpected(std::error_code(WSAGetLastError(), std::system_category()));
#else
    socklen_t len = sizeof storage;
    if (getpeername(socket.handle(), reinterpret_cast<sockaddr*>(&storage), &len) != 0)
        return std::unexpected(std::error_code(errno, std::system_category()));
#endif
    SocketAddress out;
    out.assign(&storage, static_cast<std::size_t>(len));
    return out;
}

}  // namespace velmora::platform
