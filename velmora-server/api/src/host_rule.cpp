// Which Host headers and bind addresses the HTTP services accept.
#include "velmora/server/api/host_rule.hpp"

#include <string>

#include "velmora/platform/socket_address.hpp"
#include "velmora/server/http/http_text.hpp"

#ifndef VELMORA_TAILNET_DNS_SUFFIX
// Two decisions are made here from the raw bytes of an address: whether it counts as local,
// meaning loopback or tailnet, and whether a Host header fits the listener's bound address. The
// Host check tries the exact bound address first, then localhost and literal addresses, and last
// tailnet names and names without a dot. A build may define its own suffix; it has to be lower
// case, since names are lowered before the comparison.
#define VELMORA_TAILNET_DNS_SUFFIX ".ts.net"
#endif

namespace velmora::server::api {
namespace {

bool is_loopback(const std::vector<std::uint8_t>& ip) {
    if (ip.size() == 4) return ip[0] == 127;
    if (ip.size() == 16) {
        for (std::size_t i = 0; i < 15; ++i)
            if (ip[i] != 0) return false;
        return ip[15] == 1;
    }
    return false;
}

bool is_unspecified(const std::vector<std::uint8_t>& ip) {
    if (ip.empty()) return false;
    for (const auto b : ip)
        if (b != 0) return false;
    return true;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    return out;
}

bool is_name_character(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '-' || ch == '.';
}

}  // namespace

std::string_view tailnet_dns_suffix() {
    return VELMORA_TAILNET_DNS_SUFFIX;
}

bool is_local_address(const platform::SocketAddress& address) {
    const auto ip = address.address_bytes();
    if (is_loopback(ip)) return true;
    if (ip.size() == 4) return ip[0] == 100 && (ip[1] & 0xC0) == 64;
    if (ip.size() == 16)
        return ip[0] == 0xfd && ip[1] == 0x7a && ip[2] == 0x11 && ip[3] == 0x5c && ip[4] == 0xa1 &&
               ip[5] == 0xe0;
    return false;
}

bool host_allowed(std::string_view value, const platform::SocketAddress& bound) {
    if (value == bound.to_string()) return true;

    std::string_view name = value;
    std::optional<std::string_view> port;
    if (const auto colon = value.rfind(':'); colon != std::string_view::npos) {
        // "[::1]:8131" splits into "[::1]" and "8131". A "]:" without an opening bracket isn't
        // split, and the name checks below refuse it.
        const bool bracket_before = colon > 0 && value[colon - 1] == ']' && !value.starts_with('[');
        if (!bracket_before) {
            name = value.substr(0, colon);
            port = value.substr(colon + 1);
        }
    }
    const std::string bound_port = std::to_string(bound.port());
    const bool port_matches = port && *port == bound_port;

    const auto ip = bound.address_bytes();
    const bool named_localhost =
        name.size() == 9 && http::equals_ascii_case_insensitive(name, "localhost");
    if ((is_loopback(ip) || is_unspecified(ip)) && named_localhost && port_matches) return true;
    if (is_unspecified(ip) && port_matches && platform::parse_socket_address(value)) return true;
    if (name.empty()) return false;

    const std::string lower = ascii_lower(name);
    // "example.com" stops here for its dot, while "myhost" goes on. A localhost that gets this far
    // failed the port or address test above and is refused.
    if (!lower.ends_with(tailnet_dns_suffix())) {
        if (name.find('.') != std::string_view::npos || name.find('[') != std::string_view::npos)
            return false;
        if (named_localhost) return false;
    }
    // These names may leave the port out, but a given one must match.
    if (port && !port_matches) return false;
    for (const char ch : name)
        if (!is_name_character(ch)) return false;
    return true;
}

}  // namespace velmora::server::api
