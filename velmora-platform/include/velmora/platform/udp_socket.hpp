// A UDP socket for servers that answer datagrams (the query protocol), and the address forms
// such servers key their peers by: an IPv4 client reaching a dual-stack socket arrives as an
// IPv4-mapped IPv6 address, which is the same peer as the plain IPv4 one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "velmora/platform/socket.hpp"

namespace velmora::platform {

class UdpSocket {
  public:
    UdpSocket() = default;

    // A socket bound to `address` (port 0: a free one).
    [[nodiscard]] static std::expected<UdpSocket, std::error_code> bind(
        const SocketAddress& address);

    // One datagram and its sender. A datagram longer than `buffer` is dropped whole and
    // reported as errc::message_size; a time-out as a would-block or timed-out error.
    [[nodiscard]] std::expected<std::size_t, std::error_code> receive_from(
        std::span<std::uint8_t> buffer, SocketAddress& sender);
    [[nodiscard]] std::error_code send_to(std::span<const std::uint8_t> bytes,
                                          const SocketAddress& to);
    // Fixes the peer without sending anything, so the local address shows the route's
    // source address.
    [[nodiscard]] std::error_code connect(const SocketAddress& to);
    // Receive time-out in milliseconds; nothing means no time-out.
    [[nodiscard]] std::error_code set_receive_timeout(std::optional<std::uint32_t> milliseconds);
    [[nodiscard]] std::expected<SocketAddress, std::error_code> local_address() const {
        return socket_.local_address();
    }

  private:
    explicit UdpSocket(Socket socket) : socket_(std::move(socket)) {}
    Socket socket_;
};

// The address with an IPv4-mapped IPv6 address turned into its IPv4 form (same port);
// anything else unchanged.
[[nodiscard]] SocketAddress without_ipv4_mapping(const SocketAddress& address);

// The IP address in its usual text form without port or brackets, IPv4-mapped addresses as
// IPv4; "?" for an empty address.
[[nodiscard]] std::string ip_text(const SocketAddress& address);

}  // namespace velmora::platform
