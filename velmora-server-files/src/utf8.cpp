/*
 * Turns UTF-8 bytes into code points in a single pass. Each turn of the loop uses up at least one
 * byte and appends one code point, so the result is never longer than the input.
 */
#include "utf8.hpp"

namespace velmora::server_files {

std::u32string decode_utf8_to_scalars(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        int extra = 0;
        char32_t c = 0;
        char32_t min = 0;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            extra = 1, c = b0 & 0x1F, min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            extra = 2, c = b0 & 0x0F, min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            extra = 3, c = b0 & 0x07, min = 0x10000;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= text.size() || (static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(text[j]) & 0x3F);
        }
        // A complete sequence can still be bad: E0 80 80 decodes to 0, below the minimum of its
        // length, and ED A0 80 is a surrogate.
        if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(0xFFFD);
            // The byte that broke a sequence is read again as a new start, so E2 82 41 gives one
            // U+FFFD and then "A".
            i = ok ? j : (j > i + 1 ? j : i + 1);
            continue;
        }
        out.push_back(c);
        i = j;
    }
    return out;
}

}  // namespace velmora::server_files
