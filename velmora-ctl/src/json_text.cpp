// Writing JSON in the tool's forms and reading one value with the depth checked first.
#include "velmora/ctl/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "velmora/core/utf8.hpp"

namespace velmora::ctl {
namespace {

// Converts between JSON values and text for the whole tool. Writing walks the value recursively
// and appends to one string, either compact on a single line or indented by two spaces a level;
// floating-point numbers go through their own routine, so they never show an exponent. Reading
// checks encoding and nesting depth before the parser sees the text, and reports every failure as
// an empty result instead of throwing. The depth limit also bounds the recursion when a parsed
// value is written again.
void append_string(std::string& out, const std::string& text) {
    // Printable ASCII without quotes or backslashes needs no escaping, and most strings of a
    // reply are such; anything else goes through nlohmann's escaping, which replaces a stray
    // invalid byte rather than throwing over it.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        // Bytes from 0x80 up fail this test whether char is signed or not: they are either
        // negative or above 0x7E.
        return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\';
    });
    if (plain) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
    // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so the buffer
    // always suffices and ec needs no check.
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

// Does nothing in compact form, which lets append_value call it without testing the flag.
void append_newline(std::string& out, bool pretty, std::size_t depth) {
    if (!pretty) return;
    out += '\n';
    out.append(depth * 2, ' ');
}

// Empty containers are written as {} or [] even in pretty form. Members appear in the order
// nlohmann keeps them, which by default is sorted by name, not the order of the original text.
void append_value(std::string& out, const nlohmann::json& value, bool pretty, std::size_t depth) {
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            if (value.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            for (const auto& [name, member] : value.items()) {
                if (!first) out += ',';
                first = false;
                append_newline(out, pretty, depth + 1);
                append_string(out, name);
                out += pretty ? ": " : ":";
                append_value(out, member, pretty, depth + 1);
            }
            // The closing bracket is indented at the container's own depth, one level less than
            // its members.
            append_newline(out, pretty, depth);
            out += '}';
            return;
        }
        case nlohmann::json::value_t::array: {
            if (value.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                append_newline(out, pretty, depth + 1);
                append_value(out, element, pretty, depth + 1);
            }
            append_newline(out, pretty, depth);
            out += ']';
            return;
        }
        case nlohmann::json::value_t::string:
            append_string(out, value.get_ref<const std::string&>());
            return;
        case nlohmann::json::value_t::number_float:
            out += number_text(value.get<double>());
            return;
        // Signed and unsigned integers are kept apart so that values above the signed 64-bit
        // maximum print correctly.
        case nlohmann::json::value_t::number_integer:
            append_integer(out, value.get<std::int64_t>());
            return;
        case nlohmann::json::value_t::number_unsigned:
            append_integer(out, value.get<std::uint64_t>());
            return;
        default:
            // null and booleans print as nlohmann writes them.
            out += value.dump();
            return;
    }
}

// The deepest nesting of arrays and objects in the text, counting only brackets outside
// strings; stops early once past the limit.
bool nesting_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped character, so the quote in \" does not end the string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Nesting equal to the limit passes; one level more fails at once.
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A closing bracket without an opener is ignored here and the two bracket kinds are
            // not matched up; the parser rejects such text later.
            --depth;
        }
    }
    return true;
}

}  // namespace

// Writes the shortest digits that read back as the same value, without an exponent. Infinity and
// NaN have no JSON form and become null, and a whole number gets no decimal part: 1.0 prints as 1.
std::string number_text(double value) {
    if (!std::isfinite(value)) return "null";
    if (value == 0) return std::signbit(value) ? "-0" : "0";
    char buffer[400];
    // Shortest round-trip digits first, then written out in plain positional form.
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc{}) return "null";
    const std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    const auto e_at = sci.find('e');
    const bool negative = sci.front() == '-';
    std::string digits;
    for (char c : sci.substr(0, e_at))
        if (c >= '0' && c <= '9') digits += c;
    int exponent = 0;
    // from_chars accepts a minus sign but not a plus, so the plus is stepped over: "e+03" is read
    // from "03".
    std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);
    // digits d0.d1d2... x 10^exponent
    std::string out = negative ? "-" : "";
    // 1500 is "1.5e+03", giving digits 15 and point 4, so two zeros follow: 1500. 12.5 has digits
    // 125 and point 2, which falls inside them. 0.00125 has digits 125 and point -2, so two zeros
    // go after "0.".
    const int point = exponent + 1;  // digits before the decimal point
    const int count = static_cast<int>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::string write_json(const nlohmann::json& value, bool pretty) {
    std::string out;
    append_value(out, value, pretty, 0);
    return out;
}

// Accepts exactly one JSON value; empty text, or anything but white space after the value, gives
// no result.
std::optional<nlohmann::json> parse_json(std::string_view text) {
    if (!core::is_valid_utf8(text) || !nesting_within(text, max_json_depth)) return std::nullopt;
    // The last argument turns exceptions off, so a syntax error yields a discarded value, tested
    // next.
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace velmora::ctl
