// What the TCP and the UDP sockets share below their own calls: starting Winsock, a new
// handle no child process inherits, and binding or naming an address. Private to the
// platform layer.
#pragma once

#include <expected>
#include <system_error>

#include "velmora/platform/socket.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif

namespace velmora::platform::detail {

#ifdef _WIN32
using SocketLength = int;
#else
using SocketLength = socklen_t;
#endif

// Winsock is started once, before the first socket call; elsewhere nothing.
void ensure_winsock();

[[nodiscard]] int family_of(const SocketAddress& address);
[[nodiscard]] inline const sockaddr* native_address(const SocketAddress& address) {
    return static_cast<const sockaddr*>(address.data());
}
[[nodiscard]] inline SocketLength native_length(const SocketAddress& address) {
    return static_cast<SocketLength>(address.size());
}

// A socket of `type` (SOCK_STREAM, SOCK_DGRAM) and `protocol`, closed on exec and never
// raising SIGPIPE; overlapped on Windows, which receive time-outs need there. The invalid
// handle on failure, the error in last_socket_error().
[[nodiscard]] Socket::Handle new_socket(int family, int type, int protocol);

[[nodiscard]] std::error_code bind_socket(Socket::Handle handle, const SocketAddress& address);

enum class SocketEnd { local, peer };
// The address of the socket's own end or of its peer.
[[nodiscard]] std::expected<SocketAddress, std::error_code> socket_address(Socket::Handle handle,
                                                                           SocketEnd end);

}  // namespace velmora::platform::detail
