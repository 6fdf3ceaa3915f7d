/*
 * Validates and decodes UTF-8 through one shared classifier, which returns a character's length in
 * bytes, or 0 where none starts. Validation stops at the first 0, while decoding puts in U+FFFD
 * and moves on by one byte. Both therefore agree on what is well formed.
 */
#include "unicode_text.hpp"

#include <cstdint>
#include <cstring>

namespace velmora::java_properties::detail {
namespace {

// Length of the well-formed character at i, or 0.
std::size_t well_formed_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = b(i);
    if (lead < 0x80) return 1;
    std::size_t need = 0;
    // Only the second byte ever has a narrower range. E0 and F0 raise its lower bound to shut out
    // overlong forms, ED lowers the upper one to shut out surrogates, and F4 does so to stop at
    // U+10FFFF.
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) need = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // This must come before the reads below, which would run past the end of a truncated
    // character.
    if (s.size() - i < need) return 0;
    if (b(i + 1) < low || b(i + 1) > high) return 0;
    for (std::size_t k = 2; k < need; ++k)
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    return need;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // Runs of ASCII, the bulk of every settings file, eight bytes at a time.
        std::uint64_t word = 0;
        // memcpy allows any alignment, and the mask tests the top bit of all eight bytes at once,
        // so byte order does not matter.
        if (bytes.size() - i >= 8 && (std::memcpy(&word, bytes.data() + i, 8), (word & 0x8080808080808080u) == 0)) {
            i += 8;
            continue;
        }
        const std::size_t n = well_formed_length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    // Each step consumes at least one byte and adds one character, so this is enough room.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = well_formed_length(text, i);
        if (n == 0) {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        const auto lead = static_cast<std::uint8_t>(text[i]);
        char32_t c = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

}  // namespace velmora::java_properties::detail
