// Parsing of a numeric socket address, "127.0.0.1:8130" or "[::1]:8131". Host names are never
// looked up; the address text goes through the platform's own address parser.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

struct SocketAddress {
    enum class Family { ipv4, ipv6 };

    Family family = Family::ipv4;
    // Network byte order; an IPv4 address uses the first four bytes.
    std::array<std::uint8_t, 16> bytes{};
    std::uint16_t port = 0;

    // "a.b.c.d:port" or "[v6]:port".
    [[nodiscard]] std::string to_string() const;

    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// None for anything but an IPv4 address and port, or an IPv6 address in brackets and port.
[[nodiscard]] std::optional<SocketAddress> parse_socket_address(std::string_view text);

}  // namespace velmora::platform
