// Strict base64: whole four-character groups, padding only at the end, no stray bits.
#include "base64.hpp"

#include <fmt/format.h>

namespace velmora::server::update {
namespace {

// Decoding packs the 6-bit values of four characters into one 24-bit group and takes up to three
// bytes from its top. The -1 given here for a character outside the alphabet is what makes
// `decode_base64` refuse the text. The first error ends the decoding without handing out the bytes
// so far, and an empty text gives an empty vector.
int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::unexpected(fmt::format("{} characters, not a multiple of four", text.size()));
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        std::uint32_t group = 0;
        int padding = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = text[at + i];
            // Anywhere but in the last two places of the last group, "=" falls through to
            // `value_of` and is refused.
            if (c == '=' && last && i >= 2) {
                ++padding;
                // Zeros shifted in keep the earlier bits in place: "TQ==" gives 0x4D0000 and so
                // the single byte 0x4D, while "TR==" gives 0x4D1000 and is refused for its stray
                // bits.
                group <<= 6;
                continue;
            }
            const int v = value_of(c);
            if (v < 0 || padding > 0)
                return std::unexpected(fmt::format("unexpected character at {}", at + i));
            group = group << 6 | static_cast<std::uint32_t>(v);
        }
        // Bits the padding leaves over must be zero, so each text has one reading.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0))
            return std::unexpected(fmt::format("stray bits before the padding at {}", at));
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

}  // namespace velmora::server::update
