// Winsock's start, new socket handles and the naming of socket ends on POSIX and Windows.
#include "socket_native.hpp"

#include "last_error.hpp"

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace velmora::platform::detail {

#ifdef _WIN32
// Creates sockets and binds or names them with the same results on POSIX and Windows. new_socket
// calls ensure_winsock first, so a handle made through it needs no separate start-up; bind_socket
// and socket_address work on a handle that already exists and turn a failed call into
// last_socket_error().
void ensure_winsock() {
    struct Start {
        Start() {
            WSADATA data;
            WSAStartup(MAKEWORD(2, 2), &data);
        }
    };
    // A function-local static is constructed once even when several threads arrive together, so
    // later calls cost only a check.
    static Start start;
}
#else
void ensure_winsock() {}
#endif

int family_of(const SocketAddress& address) {
    return native_address(address)->sa_family;
}

Socket::Handle new_socket(int family, int type, int protocol) {
    ensure_winsock();
#ifdef _WIN32
    SOCKET s = WSASocketW(family, type, protocol, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? Socket::invalid_handle : static_cast<Socket::Handle>(s);
#else
#ifdef SOCK_CLOEXEC
    const int s = ::socket(family, type | SOCK_CLOEXEC, protocol);
#else
    const int s = ::socket(family, type, protocol);
    if (s >= 0) fcntl(s, F_SETFD, FD_CLOEXEC);
#endif
#ifdef SO_NOSIGPIPE
    // With this option a write to a closed connection fails with EPIPE instead of raising a
    // signal.
    if (s >= 0) {
        const int one = 1;
        setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
    }
#endif
    return s;
#endif
}

std::error_code bind_socket(Socket::Handle handle, const SocketAddress& address) {
#ifdef _WIN32
    const auto native = static_cast<SOCKET>(handle);
#else
    const int native = handle;
#endif
    if (::bind(native, native_address(address), native_length(address)) != 0)
        return last_socket_error();
    return {};
}

std::expected<SocketAddress, std::error_code> socket_address(Socket::Handle handle, SocketEnd end) {
#ifdef _WIN32
    const auto native = static_cast<SOCKET>(handle);
#else
    const int native = handle;
#endif
    // sockaddr_storage has room for every address family, so the family need not be known
    // beforehand.
    sockaddr_storage storage{};
    // The length goes in as the capacity and comes back as the size written, which assign then
    // receives.
    SocketLength length = sizeof storage;
    auto* named = reinterpret_cast<sockaddr*>(&storage);
    const int rc = end == SocketEnd::local ? getsockname(native, named, &length)
                                           : getpeername(native, named, &length);
    if (rc != 0) return std::unexpected(last_socket_error());
    SocketAddress out;
    out.assign(&storage, static_cast<std::size_t>(length));
    return out;
}

}  // namespace velmora::platform::detail
