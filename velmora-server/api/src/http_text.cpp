// Word splitting, case and number rules of the HTTP reader.
#include "http_text.hpp"

#include <cstdint>

#include "velmora/core/unicode_space.hpp"
#include "velmora/core/utf8.hpp"

namespace velmora::server::api {

// Text helpers for reading a request: splitting into words, comparing without case and reading
// decimal numbers. The words are views into `text`, so they live no longer than its buffer. A run
// of white space of any length is one separator, and a malformed UTF-8 byte counts as part of a
// word, not as space.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    std::size_t word_start = std::string_view::npos;
    while (i < text.size()) {
        const core::Utf8Char c = core::decode_utf8_at(text, i);
        const bool space = c.well_formed && core::is_unicode_white_space(c.value);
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

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        // Only A to Z move, by 32 ('A' 65 becomes 'a' 97); bytes of a multi-byte character must
        // match exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

bool parse_unsigned_decimal(std::string_view text, std::uint64_t& out) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    std::uint64_t value = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') return false;
        const auto digit = static_cast<std::uint64_t>(ch - '0');
        // Checked before multiplying, so the sum can't wrap. After 1844674407370955161 a digit 5
        // still fits and gives the 64-bit maximum, while a 6 lowers the bound to
        // 1844674407370955160 and is refused. `out` is untouched on failure.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

}  // namespace velmora::server::api
