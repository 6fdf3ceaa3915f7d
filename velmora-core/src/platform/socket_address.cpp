#include "velmora/platform/socket_address.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <fmt/format.h>

namespace velmora::platform {

namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
    // Five digits reach at most 99999, so the sum below cannot overflow and one range check at the
    // end is enough. Leading zeros count towards the five: "00080" gives 80, "000080" is refused.
    if (text.empty() || text.size() > 5) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
    SocketAddress address;
    std::string host;
    std::string_view port_text;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        // The bound is tested before the index, so "[::1]" without a port is refused here.
        // "[::1]:" passes and fails in parse_port as an empty port.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        host = std::string(text.substr(1, close - 1));
        port_text = text.substr(close + 2);
        address.family = SocketAddress::Family::ipv6;
        in6_addr raw{};
        if (inet_pton(AF_INET6, host.c_str(), &raw) != 1) return std::nullopt;
        static_assert(sizeof raw == 16);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&raw);
        for (std::size_t i = 0; i < 16; ++i) address.bytes[i] = bytes[i];
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
        in_addr raw{};
        if (host.find(':') != std::string::npos || inet_pton(AF_INET, host.c_str(), &raw) != 1)
            return std::nullopt;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&raw);
        for (std::size_t i = 0; i < 4; ++i) address.bytes[i] = bytes[i];
    }
    const auto port = parse_port(port_text);
    if (!port) return std::nullopt;
    address.port = *port;
    return address;
}

std::string SocketAddress::to_string() const {
    if (family == Family::ipv4)
        return fmt::format("{}.{}.{}.{}:{}", bytes[0], bytes[1], bytes[2], bytes[3], port);
    // INET6_ADDRSTRLEN already counts the terminating null.
    char text[INET6_ADDRSTRLEN] = {};
    in6_addr raw{};
    auto* out = reinterpret_cast<std::uint8_t*>(&raw);
    for (std::size_t i = 0; i < 16; ++i) out[i] = bytes[i];
    inet_ntop(AF_INET6, &raw, text, sizeof text);
    return fmt::format("[{}]:{}", text, port);
}

}  // namespace velmora::platform
