// Unicode white space by its property list.
#include "velmora/ctl/white_space.hpp"

#include "velmora/core/utf8.hpp"

namespace velmora::ctl {

// Recognizes white space by code point and uses that to trim and split UTF-8 text. The text
// functions decode one character at a time and count malformed bytes as non-space, so these stay
// in the result. They return views into the caller's text, which must outlive them.
bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // Covers the eleven code points 0x2000 to 0x200A; 0x200B is not white space here.
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        const auto last = core::decode_utf8_before(text, text.size());
        if (!last.well_formed || !is_white_space(last.value)) break;
        text.remove_suffix(last.length);
    }
    return text;
}

std::string_view trim(std::string_view text) {
    text = trim_end(text);
    while (!text.empty()) {
        const auto first = core::decode_utf8_at(text, 0);
        if (!first.well_formed || !is_white_space(first.value)) break;
        text.remove_prefix(first.length);
    }
    return text;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    std::size_t i = 0;
    // start is npos between words. For "a", 0xA0, "b", the two-byte space closes "a" at 1 and "b"
    // starts at 3.
    while (i < text.size()) {
        const auto c = core::decode_utf8_at(text, i);
        const bool space = c.well_formed && is_white_space(c.value);
        if (space && start != std::string_view::npos) {
            words.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += c.length;
    }
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

}  // namespace velmora::ctl
