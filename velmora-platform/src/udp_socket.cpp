// UDP sockets on POSIX and Winsock, and the unmapped form of peer addresses.
#include "velmora/platform/udp_socket.hpp"

#include "last_error.hpp"
#include "socket_native.hpp"

#include <algorithm>
#include <cstring>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace velmora::platform {
namespace {

using Length = detail::SocketLength;

// Sends and receives whole datagrams and turns IPv4 addresses wrapped in IPv6 back into plain
// IPv4. Bind makes the socket in the family of the address it is given; receive_from fills in the
// sender, which can serve as the target of send_to. ip_text goes through without_ipv4_mapping,
// which compares against this prefix, so a peer is printed alike in either form.
constexpr std::uint8_t mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

std::expected<UdpSocket, std::error_code> UdpSocket::bind(const SocketAddress& address) {
    Socket socket(detail::new_socket(detail::family_of(address), SOCK_DGRAM, IPPROTO_UDP));
    if (!socket.is_open()) return std::unexpected(detail::last_socket_error());
    if (auto ec = detail::bind_socket(socket.handle(), address)) return std::unexpected(ec);
    return UdpSocket(std::move(socket));
}

// An empty datagram is a success with 0 bytes, not an end of stream. The sender is assigned only
// on success and keeps its old value after an error.
std::expected<std::size_t, std::error_code> UdpSocket::receive_from(std::span<std::uint8_t> buffer,
                                                                    SocketAddress& sender) {
    sockaddr_storage storage{};
    Length length = sizeof storage;
#ifdef _WIN32
    const int got =
        recvfrom(static_cast<SOCKET>(socket_.handle()), reinterpret_cast<char*>(buffer.data()),
                 static_cast<int>(std::min<std::size_t>(buffer.size(), 0x7FFFFFFF)), 0,
                 reinterpret_cast<sockaddr*>(&storage), &length);
    if (got < 0) {
        // Winsock reports a datagram too long for the buffer as an error of its own; it is
        // translated so that callers see message_size on each system.
        if (WSAGetLastError() == WSAEMSGSIZE)
            return std::unexpected(std::make_error_code(std::errc::message_size));
        return std::unexpected(detail::last_socket_error());
    }
#else
    // MSG_TRUNC reports the datagram's whole length, so a longer one is told from a full one.
    const ssize_t got = recvfrom(socket_.handle(), buffer.data(), buffer.size(), MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&storage), &length);
    if (got < 0) return std::unexpected(detail::last_socket_error());
    // With a 512-byte buffer, a 600-byte datagram gives got = 600 and is refused, while one of
    // exactly 512 bytes passes. The refused datagram has already left the queue.
    if (static_cast<std::size_t>(got) > buffer.size())
        return std::unexpected(std::make_error_code(std::errc::message_size));
#endif
    sender.assign(&storage, static_cast<std::size_t>(length));
    return static_cast<std::size_t>(got);
}

std::error_code UdpSocket::send_to(std::span<const std::uint8_t> bytes, const SocketAddress& to) {
#ifdef _WIN32
    const int sent = sendto(
        static_cast<SOCKET>(socket_.handle()), reinterpret_cast<const char*>(bytes.data()),
        static_cast<int>(bytes.size()), 0, detail::native_address(to), detail::native_length(to));
#else
    const ssize_t sent = sendto(socket_.handle(), bytes.data(), bytes.size(), 0,
                                detail::native_address(to), detail::native_length(to));
#endif
    // A datagram is sent whole or not at all, so there is no partial count to handle.
    if (sent < 0) return detail::last_socket_error();
    return {};
}

// Connecting a UDP socket exchanges no packets; it fixes the peer, and datagrams from other
// addresses are no longer delivered.
std::error_code UdpSocket::connect(const SocketAddress& to) {
#ifdef _WIN32
    const auto native = static_cast<SOCKET>(socket_.handle());
#else
    const int native = socket_.handle();
#endif
    if (::connect(native, detail::native_address(to), detail::native_length(to)) != 0)
        return detail::last_socket_error();
    return {};
}

std::error_code UdpSocket::set_receive_timeout(std::optional<std::uint32_t> milliseconds) {
    return socket_.set_receive_timeout(milliseconds);
}

SocketAddress without_ipv4_mapping(const SocketAddress& address) {
    if (!address.is_ipv6()) return address;
    const auto bytes = address.address_bytes();
    // Only the first 12 of the 16 bytes are compared; the last four hold the IPv4 address.
    if (!std::equal(bytes.begin(), bytes.begin() + 12, mapped_prefix)) return address;
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(address.port());
    // These bytes are already in network order and are copied as they are, while the port needs
    // htons.
    std::memcpy(&v4.sin_addr, bytes.data() + 12, 4);
    SocketAddress out;
    out.assign(&v4, sizeof v4);
    return out;
}

std::string ip_text(const SocketAddress& address) {
    const auto plain = without_ipv4_mapping(address);
    // INET6_ADDRSTRLEN covers the longest IPv6 text with its terminator, so IPv4 text fits as
    // well.
    char text[INET6_ADDRSTRLEN] = {};
    if (plain.is_ipv4())
        inet_ntop(AF_INET, &static_cast<const sockaddr_in*>(plain.data())->sin_addr, text,
                  sizeof text);
    else if (plain.is_ipv6())
        inet_ntop(AF_INET6, &static_cast<const sockaddr_in6*>(plain.data())->sin6_addr, text,
                  sizeof text);
    else
        return "?";
    return text;
}

}  // namespace velmora::platform
