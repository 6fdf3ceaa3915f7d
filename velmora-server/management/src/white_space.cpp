// Trimming by the 25 code points of Unicode's White_Space property.
#include "white_space.hpp"

#include "velmora/core/utf8.hpp"

namespace velmora::server::management {
namespace {

// Cuts white space from both ends of a UTF-8 text, one decoded character at a time, and returns a
// view into the caller's own text.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto ch = core::decode_utf8_at(text, begin);
        // Malformed bytes stop the trimming and stay in the result.
        if (!ch.well_formed || !is_white_space(ch.value)) break;
        begin += ch.length;
    }
    std::size_t end = text.size();
    // Bounded by begin, so a text of nothing but white space gives an empty view and the two ends
    // never cross.
    while (end > begin) {
        const auto ch = core::decode_utf8_before(text, end);
        if (!ch.well_formed || !is_white_space(ch.value)) break;
        end -= ch.length;
    }
    return text.substr(begin, end - begin);
}

}  // namespace velmora::server::management
