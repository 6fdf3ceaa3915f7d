// Reading numeric socket addresses; host names are never looked up here.
#include "velmora/platform/socket_address.hpp"

#include <cstdint>
#include <string>

namespace velmora::platform {

namespace {

// Turns host:port text into a SocketAddress, or gives nullopt for any text it cannot read.
// parse_socket_address splits off the port, parse_port checks its digits, and from_literal then
// has to accept the host.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    // Five digits at most keep value at 99999 or less, so the sum cannot overflow before the 65535
    // check.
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
    std::string_view host;
    std::string_view port_text;
    bool bracketed = text.starts_with('[');
    if (bracketed) {
        const auto close = text.find(']');
        // The length test comes before the index, so text ending at the bracket is refused without
        // reading past it.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        host = text.substr(1, close - 1);
        port_text = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
        // An IPv6 address needs its brackets.
        if (host.find(':') != std::string_view::npos) return std::nullopt;
    }
    const auto port = parse_port(port_text);
    if (!port) return std::nullopt;
    auto address = SocketAddress::from_literal(host, *port);
    // Brackets and IPv6 must go together: a bracketed IPv4 host is refused here too.
    if (!address || address->is_ipv6() != bracketed) return std::nullopt;
    return address;
}

}  // namespace velmora::platform
