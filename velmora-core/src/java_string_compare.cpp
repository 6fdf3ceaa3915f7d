// Java's String.compareTo over UTF-8 texts, one UTF-16 unit at a time.
#include "velmora/core/java_string_compare.hpp"

#include <cstdint>

#include "velmora/core/utf8.hpp"

namespace velmora::core {
namespace {

// Reads one character at i and gives its first UTF-16 unit and, for characters above
// U+FFFF, the second one (else 0).
struct Units {
    std::uint16_t first;
    std::uint16_t second;
};

Units next_units(std::string_view s, std::size_t& i) {
    const auto lead = static_cast<std::uint8_t>(s[i]);
    if (lead < 0x80) {
        ++i;
        return {lead, 0};
    }
    const Utf8Char here = decode_utf8_at(s, i);
    // A malformed byte is one U+FFFD on its own.
    i += here.well_formed ? here.length : 1;
    char32_t c = here.value;
    if (c < 0x10000) return {static_cast<std::uint16_t>(c), 0};
    c -= 0x10000;
    return {static_cast<std::uint16_t>(0xD800 + (c >> 10)),
            static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF))};
}

}  // namespace

std::strong_ordering java_string_compare(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Equal bytes are equal units: step over the common ASCII and UTF-8 stretch quickly.
        if (a[i] == b[j] && static_cast<std::uint8_t>(a[i]) < 0x80) {
            ++i;
            ++j;
            continue;
        }
        const Units x = next_units(a, i);
        const Units y = next_units(b, j);
        if (x.first != y.first) return x.first <=> y.first;
        // Both single units, or both pairs with the same high surrogate (a single unit
        // never equals a high surrogate).
        if (x.second != y.second) return x.second <=> y.second;
    }
    const bool a_done = i == a.size();
    const bool b_done = j == b.size();
    if (a_done && b_done) return std::strong_ordering::equal;
    return a_done ? std::strong_ordering::less : std::strong_ordering::greater;
}

}  // namespace velmora::core
