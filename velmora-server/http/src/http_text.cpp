// ASCII case and decimal number rules of the HTTP reader.
#include "velmora/server/http/http_text.hpp"

#include <cstdint>

namespace velmora::server::http {

// Folds only A to Z and parses digits with an overflow check, using neither the locale nor any
// shared state.
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// One leading plus is dropped, so "+5" gives 5 while "+" alone fails; out changes only on success.
bool parse_unsigned_decimal(std::string_view text, std::uint64_t& out) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    std::uint64_t value = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') return false;
        const auto digit = static_cast<std::uint64_t>(ch - '0');
        // Checked before multiplying: after 1844674407370955161 a 5 still fits, but a 6 would wrap
        // past 64 bits.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

}  // namespace velmora::server::http
