/*
 * Trims white space from UTF-8 text by decoding one character at a time from each end and testing
 * it against a fixed set. The result is a view into the caller's text, which must outlive it.
 */
#include "unicode_space.hpp"

namespace velmora::server_files {

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

namespace {

// Decodes the one character starting at i (valid UTF-8 assumed; a stray byte counts alone).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the text counts as one U+FFFD, which is not white space, so
    // trimming stops there.
    if (i + len > s.size()) {
        len = 1;
        return 0xFFFD;
    }
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return c;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t len = 0;
        if (!is_unicode_white_space(decode_at(text, start, len))) break;
        start += len;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Steps back over continuation bytes to the lead byte: for U+3000, stored as E3 80 80,
        // from the last byte to E3.
        std::size_t begin = end - 1;
        while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
        std::size_t len = 0;
        if (!is_unicode_white_space(decode_at(text, begin, len))) break;
        end = begin;
    }
    return text.substr(start, end - start);
}

}  // namespace velmora::server_files
