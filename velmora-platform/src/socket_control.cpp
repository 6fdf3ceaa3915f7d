// Socket controls beyond send and receive: time-outs, half-close, waiting for data.
#include "velmora/platform/socket_control.hpp"

#include "last_error.hpp"
#include "socket_timeout.hpp"

#include <cerrno>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <poll.h>
#include <sys/socket.h>
#endif

namespace velmora::platform {
namespace {

// Sets a send time-out, closes the sending half, and asks whether a socket has data or has lost
// its peer. Both questions go through poll_one, which hides the difference between poll and
// WSAPoll and hands back the raw count and revents for its callers to judge.
int poll_one(const Socket& socket, short events, short& revents, int timeout_ms) {
#ifdef _WIN32
    WSAPOLLFD p{static_cast<SOCKET>(socket.handle()), events, 0};
    const int n = WSAPoll(&p, 1, timeout_ms);
    revents = p.revents;
    return n;
#else
    pollfd p{socket.handle(), events, 0};
    int n;
    do {
        n = ::poll(&p, 1, timeout_ms);
    } while (n < 0 && errno == EINTR);
    revents = p.revents;
    return n;
#endif
}

}  // namespace

std::error_code set_send_timeout(Socket& socket, std::optional<std::uint32_t> milliseconds) {
    return detail::set_socket_timeout(socket.handle(), detail::SocketDirection::send, milliseconds);
}

void shutdown_send(Socket& socket) {
#ifdef _WIN32
    ::shutdown(static_cast<SOCKET>(socket.handle()), SD_SEND);
#else
    ::shutdown(socket.handle(), SHUT_WR);
#endif
}

// True means that the poll reported something, which includes a hang-up or an error, since revents
// is not looked at.
std::expected<bool, std::error_code> wait_readable(const Socket& socket,
                                                   std::chrono::milliseconds timeout) {
    // A negative time-out would make poll wait without limit, so it becomes 0, an immediate check.
    const auto ms = timeout.count() < 0            ? 0
                    : timeout.count() > 0x7FFFFFFF ? 0x7FFFFFFF
                                                   : static_cast<int>(timeout.count());
    short revents = 0;
    const int n = poll_one(socket, POLLIN, revents, ms);
    if (n < 0) return std::unexpected(detail::last_socket_error());
    return n > 0;
}

// Polls without waiting, then peeks at one byte if the flags alone do not settle it. On Linux
// POLLRDHUP answers first, so a peer that closed its sending half counts as gone even while its
// bytes are unread.
bool peer_has_gone(const Socket& socket) {
#if defined(__linux__)
    const short events = POLLIN | POLLRDHUP;
#else
    const short events = POLLIN;
#endif
    short revents = 0;
    const int n = poll_one(socket, events, revents, 0);
    if (n < 0) return true;
    if (n == 0) return false;
#if defined(__linux__)
    if (revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
#else
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
#endif
    if (!(revents & POLLIN)) return false;
    // Readable: end of stream or a reset reads as gone; bytes the client sent do not.
    char byte;
#ifdef _WIN32
    u_long mode = 1;
    ioctlsocket(static_cast<SOCKET>(socket.handle()), FIONBIO, &mode);
    const int got = ::recv(static_cast<SOCKET>(socket.handle()), &byte, 1, MSG_PEEK);
    // The error is read before the next ioctlsocket call, which could overwrite it.
    const bool would_block = got < 0 && WSAGetLastError() == WSAEWOULDBLOCK;
    mode = 0;
    ioctlsocket(static_cast<SOCKET>(socket.handle()), FIONBIO, &mode);
    if (got < 0) return !would_block;
#else
    const auto got = ::recv(socket.handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // Having nothing to read after all, or being interrupted, is no sign that the peer left.
    if (got < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
#endif
    // Zero bytes mean an orderly end of stream; a peeked byte stays queued for the next real read.
    return got == 0;
}

}  // namespace velmora::platform
