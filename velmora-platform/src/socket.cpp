// TCP sockets on POSIX and Winsock: the owning handle, resolution, connect with a time-out,
// listeners.
#include "velmora/platform/socket.hpp"

#include "last_error.hpp"
#include "socket_native.hpp"
#include "socket_timeout.hpp"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
// After winsock2.h, which it builds on.
#include <mstcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace velmora::platform {
namespace {

using detail::ensure_winsock;
using detail::family_of;
using Length = detail::SocketLength;

// One call never moves more than this, so lengths fit every platform's int.
constexpr std::size_t max_io = 0x7FFFFFFF;

// Winsock sockets aren't file descriptors, so they need closesocket instead of close.
void close_handle(Socket::Handle h) {
#ifdef _WIN32
    closesocket(static_cast<SOCKET>(h));
#else
    ::close(h);
#endif
}

// Callers test is_open() on the result and then read the last socket error, so no other system
// call may come between.
Socket::Handle new_socket(int family) {
    return detail::new_socket(family, SOCK_STREAM, IPPROTO_TCP);
}

// An empty error code means success, which lets connect test the result directly in an if.
std::error_code set_blocking(Socket::Handle h, bool blocking) {
#ifdef _WIN32
    // FIONBIO asks for non-blocking mode, so the flag is the reverse of the parameter.
    u_long mode = blocking ? 0 : 1;
    if (ioctlsocket(static_cast<SOCKET>(h), FIONBIO, &mode) != 0)
        return detail::last_socket_error();
#else
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_NONBLOCK changes.
    const int flags = fcntl(h, F_GETFL, 0);
    if (flags < 0) return detail::last_socket_error();
    if (fcntl(h, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) < 0)
        return detail::last_socket_error();
#endif
    return {};
}

}  // namespace

bool SocketAddress::is_ipv4() const {
    // A length_ of 0 counts as no address; it is tested first so that the family isn't read then.
    return length_ != 0 && family_of(*this) == AF_INET;
}
bool SocketAddress::is_ipv6() const {
    return length_ != 0 && family_of(*this) == AF_INET6;
}

// The port is stored in network byte order and returned in the host's. An address of neither
// family gives 0.
std::uint16_t SocketAddress::port() const {
    if (is_ipv4()) return ntohs(reinterpret_cast<const sockaddr_in*>(storage_)->sin_port);
    if (is_ipv6()) return ntohs(reinterpret_cast<const sockaddr_in6*>(storage_)->sin6_port);
    return 0;
}

std::string SocketAddress::to_string() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (is_ipv4()) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(storage_)->sin_addr, text,
                  sizeof text);
        std::string out(text);
        out += ':';
        out += std::to_string(port());
        return out;
    }
    if (is_ipv6()) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(storage_)->sin6_addr, text,
                  sizeof text);
        std::string out;
        out += '[';
        out += text;
        out += "]:";
        out += std::to_string(port());
        return out;
    }
    return "?";
}

std::vector<std::uint8_t> SocketAddress::address_bytes() const {
    if (is_ipv4()) {
        const auto* a = reinterpret_cast<const std::uint8_t*>(
            &reinterpret_cast<const sockaddr_in*>(storage_)->sin_addr);
        return {a, a + 4};
    }
    if (is_ipv6()) {
        const auto* a = reinterpret_cast<const std::uint8_t*>(
            &reinterpret_cast<const sockaddr_in6*>(storage_)->sin6_addr);
        return {a, a + 16};
    }
    return {};
}

// Copies a native address structure into storage_. A length beyond the storage is cut to its size,
// so the copy never writes past it.
void SocketAddress::assign(const void* address, std::size_t length) {
    length_ = length > sizeof storage_ ? sizeof storage_ : length;
    std::memcpy(storage_, address, length_);
}

// Tries the text as IPv4, then as IPv6, and never looks up a name; nullopt means it is neither.
std::optional<SocketAddress> SocketAddress::from_literal(std::string_view ip, std::uint16_t port) {
    ensure_winsock();
    // inet_pton needs a terminating null, which a string_view doesn't promise.
    const std::string text(ip);
    SocketAddress out;
    // Zeroed because the whole structure is copied, including the fields that aren't set here.
    sockaddr_in v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        out.assign(&v4, sizeof v4);
        return out;
    }
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        out.assign(&v6, sizeof v6);
        return out;
    }
    return std::nullopt;
}

// Returns the IPv4 and IPv6 addresses in the order getaddrinfo gives them, or a message to show.
// The lookup may block on the network, and no time-out applies to it.
std::expected<std::vector<SocketAddress>, std::string> resolve_tcp(const std::string& host,
                                                                   std::uint16_t port) {
    ensure_winsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the list may hold the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
#ifdef _WIN32
        // On Windows getaddrinfo returns a Winsock error code, which the system category can put
        // into words.
        return std::unexpected(std::system_category().message(rc));
#else
        // EAI_SYSTEM only says that the real cause is in errno.
        if (rc == EAI_SYSTEM) return std::unexpected(std::system_category().message(errno));
        return std::unexpected(std::string(gai_strerror(rc)));
#endif
    }
    std::vector<SocketAddress> out;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        // The address methods above handle just these two families.
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
        SocketAddress a;
        // The address is copied out of the list, so the list can be freed after the loop.
        a.assign(ai->ai_addr, ai->ai_addrlen);
        out.push_back(a);
    }
    freeaddrinfo(list);
    return out;
}

Socket::~Socket() {
    if (is_open()) close_handle(handle_);
}

// Closes the socket held so far, then takes over the other's handle. Without the self test, moving
// a socket onto itself would close the handle it is meant to keep.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (is_open()) close_handle(handle_);
        handle_ = other.release();
    }
    return *this;
}

// Starts the connection in non-blocking mode, waits for it with poll, reads the outcome and
// switches back to blocking. Each early return destroys s, which closes the half-made socket.
std::expected<Socket, std::error_code> Socket::connect(const SocketAddress& address,
                                                       std::chrono::milliseconds timeout) {
    Socket s(new_socket(family_of(address)));
    if (!s.is_open()) return std::unexpected(detail::last_socket_error());
    if (auto ec = set_blocking(s.handle_, false)) return std::unexpected(ec);
#ifdef _WIN32
    const int rc = ::connect(static_cast<SOCKET>(s.handle_), detail::native_address(address),
                             detail::native_length(address));
    // Winsock reports a connection that has started but not finished as WSAEWOULDBLOCK; POSIX
    // systems use EINPROGRESS.
    const bool pending = rc != 0 && WSAGetLastError() == WSAEWOULDBLOCK;
#else
    int rc;
    do {
        rc = ::connect(s.handle_, detail::native_address(address), detail::native_length(address));
    } while (rc != 0 && errno == EINTR);
    const bool pending = rc != 0 && errno == EINPROGRESS;
#endif
    if (rc != 0 && !pending) return std::unexpected(detail::last_socket_error());
    // A connection that completes at once skips the wait.
    if (pending) {
        // poll takes an int, so a longer wait is capped at 2,147,483,647 ms, about 24.8 days.
        const auto ms =
            timeout.count() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(timeout.count());
#ifdef _WIN32
        WSAPOLLFD p{static_cast<SOCKET>(s.handle_), POLLOUT, 0};
        const int n = WSAPoll(&p, 1, ms);
#else
        pollfd p{s.handle_, POLLOUT, 0};
        int n;
        do {
            n = ::poll(&p, 1, ms);
        } while (n < 0 && errno == EINTR);
#endif
        if (n < 0) return std::unexpected(detail::last_socket_error());
        if (n == 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
        // A writable socket only shows that the attempt has ended. SO_ERROR tells how: 0 for
        // connected, otherwise the cause, such as a refused connection.
        int error = 0;
        Length len = sizeof error;
        if (getsockopt(s.handle_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0)
            return std::unexpected(detail::last_socket_error());
        if (error != 0) return std::unexpected(std::error_code(error, std::system_category()));
    }
    // The caller gets a blocking socket, so a later receive waits for data instead of failing at
    // once.
    if (auto ec = set_blocking(s.handle_, true)) return std::unexpected(ec);
    return s;
}

// Makes a second handle to the same connection, with its own lifetime: closing one leaves the
// other usable. Socket options and shutdown act on the shared socket and so show through both.
std::expected<Socket, std::error_code> Socket::try_clone() const {
#ifdef _WIN32
    WSAPROTOCOL_INFOW info;
    // Winsock duplicates a socket by describing it for a target process, here this one; WSASocketW
    // then turns the description into a handle.
    if (WSADuplicateSocketW(static_cast<SOCKET>(handle_), GetCurrentProcessId(), &info) != 0)
        return std::unexpected(detail::last_socket_error());
    SOCKET s = WSASocketW(info.iAddressFamily, info.iSocketType, info.iProtocol, &info, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return std::unexpected(detail::last_socket_error());
    return Socket(static_cast<Handle>(s));
#else
    // Duplicates and sets close-on-exec in one step, so a child started by another thread in
    // between can't inherit the handle.
    const int h = fcntl(handle_, F_DUPFD_CLOEXEC, 0);
    if (h < 0) return std::unexpected(detail::last_socket_error());
    return Socket(h);
#endif
}

// Makes one recv call and may fill only part of the buffer. For a non-empty buffer, 0 means that
// the stream has ended.
std::expected<std::size_t, std::error_code> Socket::receive(std::span<std::uint8_t> buffer) {
    const std::size_t n = buffer.size() > max_io ? max_io : buffer.size();
#ifdef _WIN32
    const int got = ::recv(static_cast<SOCKET>(handle_), reinterpret_cast<char*>(buffer.data()),
                           static_cast<int>(n), 0);
    if (got < 0) {
        // Reading after a local shutdown is an error in Winsock; reporting 0 makes it look like
        // the end of the stream.
        if (WSAGetLastError() == WSAESHUTDOWN) return 0;
        return std::unexpected(detail::last_socket_error());
    }
#else
    const ssize_t got = ::recv(handle_, buffer.data(), n, 0);
    if (got < 0) return std::unexpected(detail::last_socket_error());
#endif
    return static_cast<std::size_t>(got);
}

// Makes one send call, which may take fewer bytes than given, so the caller has to send the rest
// from the returned count on.
std::expected<std::size_t, std::error_code> Socket::send(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size() > max_io ? max_io : bytes.size();
#ifdef _WIN32
    const int sent = ::send(static_cast<SOCKET>(handle_),
                            reinterpret_cast<const char*>(bytes.data()), static_cast<int>(n), 0);
#else
#ifdef MSG_NOSIGNAL
    // Without the flag, writing to a connection the peer has closed raises SIGPIPE, which ends the
    // process by default. With it the call fails with an error code.
    const ssize_t sent = ::send(handle_, bytes.data(), n, MSG_NOSIGNAL);
#else
    const ssize_t sent = ::send(handle_, bytes.data(), n, 0);
#endif
#endif
    if (sent < 0) return std::unexpected(detail::last_socket_error());
    return static_cast<std::size_t>(sent);
}

// Ends both directions for every handle to this socket, clones included. The handle itself stays
// open until the Socket is destroyed or assigned to.
void Socket::shutdown_both() {
#ifdef _WIN32
    ::shutdown(static_cast<SOCKET>(handle_), SD_BOTH);
#else
    ::shutdown(handle_, SHUT_RDWR);
#endif
}

// When on, small writes go out at once instead of waiting to be merged while earlier data is
// unacknowledged.
std::error_code Socket::set_no_delay(bool on) {
    const int value = on ? 1 : 0;
    if (setsockopt(handle_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&value),
                   sizeof value) != 0)
        return detail::last_socket_error();
    return {};
}

// idle is the quiet time before the first probe, interval the gap between unanswered probes. POSIX
// systems take whole seconds, Windows milliseconds. A failure midway leaves the options set before
// it in place.
std::error_code Socket::set_keep_alive(std::chrono::milliseconds idle,
                                       std::chrono::milliseconds interval) {
#ifdef _WIN32
    // The leading 1 switches keep-alive on; one call sets the switch and both times.
    tcp_keepalive values{1, static_cast<ULONG>(idle.count()), static_cast<ULONG>(interval.count())};
    DWORD returned = 0;
    if (WSAIoctl(static_cast<SOCKET>(handle_), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr,
                 0, &returned, nullptr, nullptr) != 0)
        return detail::last_socket_error();
#else
    const int one = 1;
    if (setsockopt(handle_, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0)
        return detail::last_socket_error();
    // Rounds up, so a short time doesn't become 0: 1500 ms gives 2499 / 1000 = 2 seconds, and 1 ms
    // gives 1.
    const int idle_s = static_cast<int>((idle.count() + 999) / 1000);
    const int interval_s = static_cast<int>((interval.count() + 999) / 1000);
#ifdef TCP_KEEPIDLE
    if (setsockopt(handle_, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s) != 0)
        return detail::last_socket_error();
#elif defined(TCP_KEEPALIVE)
    // Some systems, macOS among them, give the idle time this name instead of TCP_KEEPIDLE.
    if (setsockopt(handle_, IPPROTO_TCP, TCP_KEEPALIVE, &idle_s, sizeof idle_s) != 0)
        return detail::last_socket_error();
#endif
#ifdef TCP_KEEPINTVL
    if (setsockopt(handle_, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s) != 0)
        return detail::last_socket_error();
#endif
#endif
    return {};
}

std::error_code Socket::set_receive_timeout(std::optional<std::uint32_t> milliseconds) {
    return detail::set_socket_timeout(handle_, detail::SocketDirection::receive, milliseconds);
}

std::expected<SocketAddress, std::error_code> Socket::local_address() const {
    return detail::socket_address(handle_, detail::SocketEnd::local);
}

// Creates the socket, binds it and starts to listen. On failure l is destroyed and closes the
// socket.
std::expected<Listener, std::error_code> Listener::bind(const SocketAddress& address, int backlog) {
    Listener l;
    l.socket_ = Socket(new_socket(family_of(address)));
    if (!l.socket_.is_open()) return std::unexpected(detail::last_socket_error());
    const int one = 1;
#ifndef _WIN32
    // Has to come before the bind, which is when it is checked. It lets a restarted program take
    // its port again while old connections are in TIME_WAIT. On Windows the option would let two
    // sockets share a port in use, so it isn't set there.
    setsockopt(l.socket_.handle(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#else
    (void)one;
#endif
    if (auto ec = detail::bind_socket(l.socket_.handle(), address)) return std::unexpected(ec);
    if (::listen(l.socket_.handle(), backlog) != 0)
        return std::unexpected(detail::last_socket_error());
    return l;
}

// Tries to bind without listening; an empty code means that the address could be taken. The socket
// closes on return, so the answer holds only for that moment and a later bind can still fail.
std::error_code probe_listen(const SocketAddress& address) {
    Socket s(new_socket(family_of(address)));
    if (!s.is_open()) return detail::last_socket_error();
#ifndef _WIN32
    // As the game's own listener does, so connections of an earlier game left in TIME_WAIT
    // don't count as a user of the port.
    const int one = 1;
    setsockopt(s.handle(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    return detail::bind_socket(s.handle(), address);
}

// Waits for the next connection. An interrupted call is repeated, so a signal doesn't end the
// caller's accept loop; any other error is returned.
std::expected<Socket, std::error_code> Listener::accept() {
    for (;;) {
#ifdef _WIN32
        SOCKET s = ::accept(static_cast<SOCKET>(socket_.handle()), nullptr, nullptr);
        if (s != INVALID_SOCKET) return Socket(static_cast<Socket::Handle>(s));
#else
#ifdef __linux__
        // Sets close-on-exec together with the accept, which leaves no gap in which a child
        // process could inherit the connection.
        const int s = ::accept4(socket_.handle(), nullptr, nullptr, SOCK_CLOEXEC);
#else
        const int s = ::accept(socket_.handle(), nullptr, nullptr);
        if (s >= 0) fcntl(s, F_SETFD, FD_CLOEXEC);
#endif
        if (s >= 0) {
#ifdef SO_NOSIGPIPE
            const int one = 1;
            // Where this option exists, it keeps a write to a closed connection from raising
            // SIGPIPE, as MSG_NOSIGNAL does for a single send.
            setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
            return Socket(s);
        }
#endif
        const auto ec = detail::last_socket_error();
        if (!is_interrupted(ec)) return std::unexpected(ec);
    }
}

// The raw Winsock value is compared as well, so the test doesn't depend on how the code's category
// maps it to std::errc.
bool is_interrupted(std::error_code code) {
#ifdef _WIN32
    if (code.value() == WSAEINTR) return true;
#endif
    return code == std::errc::interrupted;
}

// Treats both outcomes alike because a receive time-out shows up as EAGAIN on POSIX systems but as
// WSAETIMEDOUT on Windows.
bool is_would_block_or_timed_out(std::error_code code) {
#ifdef _WIN32
    if (code.value() == WSAEWOULDBLOCK || code.value() == WSAETIMEDOUT) return true;
#endif
    return code == std::errc::resource_unavailable_try_again ||
           code == std::errc::operation_would_block || code == std::errc::timed_out;
}

}  // namespace velmora::platform
