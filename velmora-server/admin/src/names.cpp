// Player names and address texts of the list commands.
#include "velmora/server/admin/names.hpp"

#include <cstddef>

namespace velmora::server::admin {
namespace {

// Decides by plain character scanning whether a text is a player name or an IP address, with no
// lookup of any kind. is_ip_address picks the family by the presence of a colon. An IPv6 text is
// split at its "::" gap, if it has one, and read_groups checks and counts the groups on each side,
// handing a dotted ending to is_ipv4. Nothing is normalised, so callers go on with the spelling
// they passed.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_ipv4(std::string_view text) {
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        const std::size_t start = i;
        int value = 0;
        // Stops after three digits, so a fourth fails the dot or end check below: "1234.0.0.1"
        // reads 123, then finds '4' where a dot must be.
        while (i < text.size() && is_digit(text[i]) && i - start < 3) {
            value = value * 10 + (text[i] - '0');
            ++i;
        }
        const std::size_t length = i - start;
        // A lone 0 passes, but "01" does not.
        if (length == 0 || value > 255 || (length > 1 && text[start] == '0')) return false;
        if (++parts == 4) return i == text.size();
        if (i >= text.size() || text[i] != '.') return false;
        ++i;
    }
}

// Colon-separated hexadecimal groups of 1 to 4 digits; the last may be an IPv4 address when
// `allow_ipv4`. Counts 16-bit groups into `groups`. Empty text is no groups.
bool read_groups(std::string_view text, bool allow_ipv4, int& groups) {
    groups = 0;
    if (text.empty()) return true;
    std::size_t i = 0;
    while (true) {
        const auto colon = text.find(':', i);
        const auto piece = text.substr(i, colon == std::string_view::npos ? colon : colon - i);
        if (colon == std::string_view::npos && allow_ipv4 && piece.find('.') != piece.npos) {
            if (!is_ipv4(piece)) return false;
            groups += 2;
            return true;
        }
        if (piece.empty() || piece.size() > 4) return false;
        for (const char c : piece)
            if (!is_hex_digit(c)) return false;
        ++groups;
        if (colon == std::string_view::npos) return true;
        i = colon + 1;
    }
}

bool is_ipv6(std::string_view text) {
    const auto gap = text.find("::");
    if (gap == std::string_view::npos) {
        int groups = 0;
        return read_groups(text, true, groups) && groups == 8;
    }
    if (text.find("::", gap + 1) != std::string_view::npos) return false;
    int before = 0;
    int after = 0;
    const auto tail = text.substr(gap + 2);
    // ":::" and a single colon next to the gap are not addresses.
    if (!tail.empty() && tail.front() == ':') return false;
    if (!read_groups(text.substr(0, gap), false, before) || !read_groups(tail, true, after))
        return false;
    // The gap must stand for at least one group of zeros, so seven written groups is the limit.
    // "::" alone gives 0 + 0 and passes.
    return before + after <= 7;
}

}  // namespace

bool is_player_name(std::string_view text) {
    if (text.empty() || text.size() > 16) return false;
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool is_ip_address(std::string_view text) {
    if (text.find(':') != std::string_view::npos) return is_ipv6(text);
    return is_ipv4(text);
}

}  // namespace velmora::server::admin
