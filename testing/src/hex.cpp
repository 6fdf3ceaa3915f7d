// Hex text of byte strings and the line splitting of peer output.
#include "velmora/testing/hex.hpp"

#include <stdexcept>

namespace velmora::testing {

namespace {

// Converts between bytes and lower-case hex text, and cuts text into lines at newlines. Decoding
// runs through from_hex, which skips blanks, takes each digit's value from digit_value and joins
// the digits in pairs; from_hex_text copies that result into a string. A bad digit or an unpaired
// last one ends in std::invalid_argument.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument(std::string("not a hex digit: ") + c);
}

bool is_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string to_hex(std::string_view bytes) {
    return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> from_hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    int high = -1;
    for (const char c : text) {
        if (is_space(c)) continue;
        const int value = digit_value(c);
        // high is -1 while no digit is waiting, so blanks may fall even inside a pair: "4 a" keeps
        // 4, then pushes 4 * 16 + 10 = 74.
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + value));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("an odd number of hex digits");
    return out;
}

std::string from_hex_text(std::string_view text) {
    const auto bytes = from_hex(text);
    return {bytes.begin(), bytes.end()};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        // Stepping past the newline makes "a\n\nb" give "a", "" and "b", while a closing newline
        // adds no empty line.
        start = end + 1;
    }
    return lines;
}

}  // namespace velmora::testing
