// Java's number texts. The float texts lean on std::to_chars for the two hard parts (the
// shortest decimal that reads back, and exact rounding to a number of digits) and add Java's
// choice between them and its layout on top.
#include "velmora/core/java_number.hpp"
#include "velmora/core/utf8.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

namespace velmora::core {
namespace {

// A positive decimal d.ddd x 10^exponent, digits without trailing zeros. Fixed storage: this
// runs for every float the program writes, and 17 digits would not fit a short string.
struct Decimal {
    std::array<char, 40> digits{};
    int count = 0;
    int exponent = 0;

    [[nodiscard]] std::string_view view() const {
        return {digits.data(), static_cast<std::size_t>(count)};
    }
};

// Reads to_chars' scientific form "d.ddde+xx".
Decimal read_scientific(const char* first, const char* last) {
    Decimal d;
    const char* p = first;
    for (; p != last && *p != 'e'; ++p)
        if (*p != '.' && d.count < static_cast<int>(d.digits.size()))
            d.digits[static_cast<std::size_t>(d.count++)] = *p;
    if (p != last) {
        ++p;
        if (p != last && *p == '+') ++p;
        std::from_chars(p, last, d.exponent);
    }
    while (d.count > 1 && d.digits[static_cast<std::size_t>(d.count - 1)] == '0') --d.count;
    return d;
}

// The shortest form (precision < 0) or the exact value rounded to `precision` + 1 digits;
// the text stays in `buf` so the caller can read it back.
template <class F>
Decimal scientific(F a, int precision, std::array<char, 64>& buf, std::size_t& length) {
    const auto r = precision < 0 ? std::to_chars(buf.data(), buf.data() + buf.size(), a,
                                                 std::chars_format::scientific)
                                 : std::to_chars(buf.data(), buf.data() + buf.size(), a,
                                                 std::chars_format::scientific, precision);
    length = static_cast<std::size_t>(r.ptr - buf.data());
    return read_scientific(buf.data(), r.ptr);
}

template <class F>
bool reads_back_as(std::string_view text, F a) {
    F back{};
    const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    return r.ec == std::errc{} && back == a;
}

std::string layout(bool negative, const Decimal& d) {
    std::string out;
    out.reserve(26);
    if (negative) out.push_back('-');
    const int e = d.exponent;
    const int k = d.count;
    const auto digits = d.view();
    if (e < -3 || e > 6) {
        out.push_back(digits[0]);
        out.push_back('.');
        if (k > 1)
            out.append(digits.substr(1));
        else
            out.push_back('0');
        out.push_back('E');
        out.append(std::to_string(e));
    } else if (e < 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-e - 1), '0');
        out.append(digits);
    } else if (k > e + 1) {
        out.append(digits.substr(0, static_cast<std::size_t>(e + 1)));
        out.push_back('.');
        out.append(digits.substr(static_cast<std::size_t>(e + 1)));
    } else {
        out.append(digits);
        out.append(static_cast<std::size_t>(e + 1 - k), '0');
        out.append(".0");
    }
    return out;
}

template <class F>
std::string java_text(F value) {
    if (std::isnan(value)) return "NaN";
    const bool negative = std::signbit(value);
    if (std::isinf(value)) return negative ? "-Infinity" : "Infinity";
    if (value == 0) return negative ? "-0.0" : "0.0";
    const F a = std::fabs(value);

    std::array<char, 64> buf{};
    std::size_t length = 0;
    const Decimal s = scientific(a, -1, buf, length);
    const auto bits = std::bit_cast<std::uint64_t>(static_cast<double>(a));
    const bool power_of_two = (bits & ((std::uint64_t{1} << 52) - 1)) == 0;
    // Away from a power of two the rounding interval is symmetric, so the nearest decimal of
    // S's length reads back whenever S does: it is S itself (both break ties to even). Only a
    // one-digit S, widened to two digits, and the powers of two need the exact rounding.
    if (s.count >= 2 && !power_of_two) return layout(negative, s);
    const Decimal t = scientific(a, std::max(s.count, 2) - 1, buf, length);
    // Beside a power of two the values below are twice as dense as those above, so the nearest
    // decimal may read back as the neighbour below; then only the shortest one is safe.
    if (power_of_two && !reads_back_as(std::string_view(buf.data(), length), a))
        return layout(negative, s);
    return layout(negative, t);
}

struct DigitRange {
    char16_t first;
    char16_t last;
    int value;
};

// Character.digit's table: the decimal digit blocks of the Basic Multilingual Plane, then the
// Latin letters. Sorted by first code point.
constexpr std::array<DigitRange, 41> digit_ranges = {{
    {0x0030, 0x0039, 0},  {0x0041, 0x005A, 10}, {0x0061, 0x007A, 10}, {0x0660, 0x0669, 0},
    {0x06F0, 0x06F9, 0},  {0x07C0, 0x07C9, 0},  {0x0966, 0x096F, 0},  {0x09E6, 0x09EF, 0},
    {0x0A66, 0x0A6F, 0},  {0x0AE6, 0x0AEF, 0},  {0x0B66, 0x0B6F, 0},  {0x0BE6, 0x0BEF, 0},
    {0x0C66, 0x0C6F, 0},  {0x0CE6, 0x0CEF, 0},  {0x0D66, 0x0D6F, 0},  {0x0DE6, 0x0DEF, 0},
    {0x0E50, 0x0E59, 0},  {0x0ED0, 0x0ED9, 0},  {0x0F20, 0x0F29, 0},  {0x1040, 0x1049, 0},
    {0x1090, 0x1099, 0},  {0x17E0, 0x17E9, 0},  {0x1810, 0x1819, 0},  {0x1946, 0x194F, 0},
    {0x19D0, 0x19D9, 0},  {0x1A80, 0x1A89, 0},  {0x1A90, 0x1A99, 0},  {0x1B50, 0x1B59, 0},
    {0x1BB0, 0x1BB9, 0},  {0x1C40, 0x1C49, 0},  {0x1C50, 0x1C59, 0},  {0xA620, 0xA629, 0},
    {0xA8D0, 0xA8D9, 0},  {0xA900, 0xA909, 0},  {0xA9D0, 0xA9D9, 0},  {0xA9F0, 0xA9F9, 0},
    {0xAA50, 0xAA59, 0},  {0xABF0, 0xABF9, 0},  {0xFF10, 0xFF19, 0},  {0xFF21, 0xFF3A, 10},
    {0xFF41, 0xFF5A, 10},
}};

static_assert(std::ranges::is_sorted(digit_ranges, {}, &DigitRange::first));

// Decodes one UTF-8 character at text[i], advancing i; none for a malformed sequence.
std::optional<char32_t> next_utf8(std::string_view text, std::size_t& i) {
    const Utf8Char here = decode_utf8_at(text, i);
    i += here.length;
    if (!here.well_formed) return std::nullopt;
    return here.value;
}

// The shared reading: `next` yields each character (none for one that can't be a digit).
template <class Next>
std::optional<std::int64_t> parse_decimal(bool empty, Next&& next, bool& at_end,
                                          std::uint64_t max) {
    if (empty) return std::nullopt;
    max = std::min(max, java_long_max);
    auto c = next();
    bool negative = false;
    if (c == U'-' || c == U'+') {
        negative = c == U'-';
        if (at_end) return std::nullopt;
        c = next();
    }
    const std::uint64_t limit = negative ? max + 1 : max;
    const std::uint64_t limit_tens = limit / 10;
    const std::uint64_t limit_units = limit % 10;
    std::uint64_t magnitude = 0;
    for (;;) {
        if (!c) return std::nullopt;
        const auto d = java_digit(*c);
        if (!d || *d >= 10) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(*d);
        if (magnitude > limit_tens || (magnitude == limit_tens && digit > limit_units))
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
        if (at_end) break;
        c = next();
    }
    return negative ? static_cast<std::int64_t>(0 - magnitude)
                    : static_cast<std::int64_t>(magnitude);
}

}  // namespace

std::string java_float_to_string(float value) {
    return java_text(value);
}

std::string java_double_to_string(double value) {
    return java_text(value);
}

std::optional<int> java_digit(char32_t c) {
    if (c < 0x80) {
        if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
        if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A' + 10);
        if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 10);
        return std::nullopt;
    }
    if (c > 0xFFFF) return std::nullopt;
    auto it = std::ranges::upper_bound(
        digit_ranges, c, {}, [](const DigitRange& r) { return static_cast<char32_t>(r.first); });
    if (it == digit_ranges.begin()) return std::nullopt;
    --it;
    if (c > it->last) return std::nullopt;
    return it->value + static_cast<int>(c - it->first);
}

std::optional<std::int64_t> java_parse_int(std::string_view text, std::uint64_t max) {
    std::size_t i = 0;
    bool at_end = false;
    auto next = [&]() -> std::optional<char32_t> {
        auto c = next_utf8(text, i);
        at_end = i >= text.size();
        return c;
    };
    return parse_decimal(text.empty(), next, at_end, max);
}

std::optional<std::int64_t> java_parse_int(std::u16string_view text, std::uint64_t max) {
    std::size_t i = 0;
    bool at_end = false;
    auto next = [&]() -> std::optional<char32_t> {
        const char16_t unit = text[i++];
        at_end = i >= text.size();
        if (unit >= 0xD800 && unit <= 0xDFFF) return std::nullopt;
        return unit;
    };
    return parse_decimal(text.empty(), next, at_end, max);
}

}  // namespace velmora::core
