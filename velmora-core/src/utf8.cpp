// The one UTF-8 check and decoder, and the encoder of single code points.
#include "velmora/core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace velmora::core {

namespace {
constexpr bool is_continuation(std::uint8_t b) {
    return (b & 0xC0) == 0x80;
}
}  // namespace

// Requires i < text.size(), because the lead byte is read unchecked. Malformed input gives U+FFFD
// with a length of at least 1, so callers that add the length always advance.
Utf8Char decode_utf8_at(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t need = 0;
    char32_t value = 0;
    // The second byte's range narrows for some leads: that is what rules out overlong forms
    // (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3, value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4, value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // 80 to BF are continuation bytes, C0 and C1 could only start overlong forms, and F5 and
        // up would exceed U+10FFFF.
        return {U'\uFFFD', 1, false};
    }
    const std::size_t left = text.size() - i;
    for (std::size_t k = 1; k < need; ++k) {
        // The length covers only the bytes that matched so far, so the offending byte is decoded
        // afresh as a possible lead. E2 82 41 gives one replacement of length 2, then "A".
        if (k == left) return {U'\uFFFD', k, false};
        const std::uint8_t b = byte(k);
        const bool fits = k == 1 ? b >= low && b <= high : is_continuation(b);
        if (!fits) return {U'\uFFFD', k, false};
        // Each continuation byte adds six bits: E2 82 AC goes 2, 0x82, 0x20AC.
        value = (value << 6) | (b & 0x3F);
    }
    return {value, need, true};
}

// Requires end > 0. Steps back over at most three continuation bytes to a possible lead, then
// decodes forward from there.
Utf8Char decode_utf8_before(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && is_continuation(static_cast<std::uint8_t>(text[start])))
        --start;
    const Utf8Char here = decode_utf8_at(text, start);
    // The character must finish exactly at end. For "A" followed by a stray 80, the walk reaches
    // "A", whose length 1 falls short of end, so the 80 is reported alone as malformed.
    if (here.well_formed && start + here.length == end) return here;
    return {U'\uFFFD', 1, false};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Runs of ASCII, the bulk of every settings file and request, eight bytes at a time.
        std::uint64_t word = 0;
        if (text.size() - i >= 8) {
            // memcpy reads the word at any alignment, and the mask tests the top bit of all eight
            // bytes at once, so byte order does not matter. A mixed word advances by one character
            // and is then tried again.
            std::memcpy(&word, text.data() + i, 8);
            if ((word & 0x8080808080808080u) == 0) {
                i += 8;
                continue;
            }
        }
        const Utf8Char here = decode_utf8_at(text, i);
        if (!here.well_formed) return false;
        i += here.length;
    }
    return true;
}

// Differs from decode_utf8_at only for encoded surrogates. For ED A0 80 the decoder stops after 1
// byte, while this returns 3, so decode_utf8 emits one U+FFFD instead of three. ED A0 followed by
// a non-continuation gives 2.
std::size_t java_replaced_length(std::string_view text, std::size_t i) {
    const std::size_t left = text.size() - i;
    if (left >= 2 && static_cast<std::uint8_t>(text[i]) == 0xED) {
        const auto second = static_cast<std::uint8_t>(text[i + 1]);
        if (second >= 0xA0 && second <= 0xBF)
            return left >= 3 && is_continuation(static_cast<std::uint8_t>(text[i + 2])) ? 3 : 2;
    }
    return decode_utf8_at(text, i).length;
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    // Each code point consumes at least one byte, so the byte count is an upper bound.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char here = decode_utf8_at(text, i);
        out.push_back(here.value);
        i += here.well_formed ? here.length : java_replaced_length(text, i);
    }
    return out;
}

// Picks the shortest form by range: U+00E9 becomes C3 A9. The value itself is not checked, so
// surrogates must be replaced beforehand, as append_utf16_as_utf8 does.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void append_utf16_as_utf8(std::string& out, std::u16string_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        const bool high = u >= 0xD800 && u <= 0xDBFF;
        // A pair carries ten bits in each half above 0x10000: D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600.
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            append_utf8(
                out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form. Only this unit is consumed, so
            // the next one is still examined.
            append_utf8(out, U'\uFFFD');
        } else {
            append_utf8(out, u);
        }
    }
}

}  // namespace velmora::core
