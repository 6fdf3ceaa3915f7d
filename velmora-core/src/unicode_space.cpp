// Unicode White_Space and its trim.
#include "velmora/core/unicode_space.hpp"

#include "velmora/core/utf8.hpp"

namespace velmora::core {

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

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
        if (!c.well_formed || !is_unicode_white_space(c.value) || end - c.length < start) break;
        end -= c.length;
    }
    return text.substr(start, end - start);
}

std::string_view trim_unicode_white_space_end(std::string_view text) {
    while (!text.empty()) {
        const Utf8Char c = decode_utf8_before(text, text.size());
        if (!c.well_formed || !is_unicode_white_space(c.value)) break;
        text.remove_suffix(c.length);
    }
    return text;
}

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    std::size_t word_start = std::string_view::npos;
    while (i < text.size()) {
        const Utf8Char c = decode_utf8_at(text, i);
        const bool space = c.well_formed && is_unicode_white_space(c.value);
        if (space && word_start != std::string_view::npos) {
            words.push_back(text.substr(word_start, i - word_start));
            word_start = std::string_view::npos;
        } else if (!space && word_start == std::string_view::npos) {
            word_start = i;
        }
        i += c.length;
    }
    if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
    return words;
}

bool is_control_character(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

}  // namespace velmora::core
