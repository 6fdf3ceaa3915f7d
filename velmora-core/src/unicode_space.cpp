// Unicode White_Space and its trim.
#include "velmora/core/unicode_space.hpp"

#include "velmora/core/utf8.hpp"

namespace velmora::core {

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Works on whole code points from each end and stops at the first malformed byte, which is kept.
// Text that is all white space gives an empty view, and the result points into the caller's text.
std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const Utf8Char c = decode_utf8_at(text, start);
        if (!c.well_formed || !is_unicode_white_space(c.value)) break;
        start += c.length;
    }
    std::size_t end = text.size();
    while (end > start) {
        const Utf8Char c = decode_utf8_before(text, end);
        // The backward decoder sees the whole text, so this last test keeps end from passing
        // start.
        if (!c.well_formed || !is_unicode_white_space(c.value) || end - c.length < start) break;
        end -= c.length;
    }
    return text.substr(start, end - start);
}

}  // namespace velmora::core
