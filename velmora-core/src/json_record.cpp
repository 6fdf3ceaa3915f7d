// The JSON record reader: the lexical rules of JSON (RFC 8259) and the mapping errors.
#include "velmora/core/json_record.hpp"

#include <fmt/format.h>

#include <charconv>

#include "velmora/core/try.hpp"
#include "velmora/core/utf8.hpp"

namespace velmora::core {
namespace {

// A described value nested deeper than this is refused, so a hostile file cannot exhaust
// the stack while the reader looks past a value it does not want.
constexpr int max_describe_depth = 128;
// begin_record and begin_array compare depth_ with this before they call open(), so with 63
// containers open the next bracket gives "recursion limit exceeded". It is separate from
// max_describe_depth, which bounds only values that describe_value reads past.
constexpr int max_open_containers = 63;

// Exactly the four characters JSON allows between tokens. std::isspace would also accept vertical
// tab and form feed, and depends on the locale.
bool is_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

Error JsonRecordReader::error(std::string_view message) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i)
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    return Error(fmt::format("{} at line {} column {}", message, line, pos_ - line_start));
}

void JsonRecordReader::skip_whitespace() {
    while (!at_end() && is_whitespace(text_[pos_])) ++pos_;
}

// Matches byte by byte so that a text ending early ("nul") and a wrong letter ("nux") get
// different errors. What follows the word is not checked: for "nullx" this succeeds and leaves the
// x to the caller.
JsonRecordReader::Result<void> JsonRecordReader::expect_literal(std::string_view word) {
    for (char c : word) {
        if (at_end()) return std::unexpected(error("EOF while parsing a value"));
        if (text_[pos_] != c) {
            ++pos_;
            return std::unexpected(error("expected ident"));
        }
        ++pos_;
    }
    return {};
}

// Must be called with pos_ on the opening quote. On success pos_ is just past the closing quote
// and the result holds the text with its escapes resolved, as UTF-8.
JsonRecordReader::Result<std::string> JsonRecordReader::parse_string() {
    ++pos_;  // the opening quote
    std::string out;
    while (true) {
        if (at_end()) return std::unexpected(error("EOF while parsing a string"));
        const char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            return out;
        }
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
        // taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
            ++pos_;
            return std::unexpected(
                error("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        // Unescaped text is copied one whole UTF-8 sequence at a time, so the loop never starts in
        // the middle of a character.
        if (c != '\\') {
            const Utf8Char decoded = decode_utf8_at(text_, pos_);
            if (!decoded.well_formed) {
                ++pos_;
                return std::unexpected(error("invalid unicode code point"));
            }
            out.append(text_.substr(pos_, decoded.length));
            pos_ += decoded.length;
            continue;
        }
        ++pos_;
        if (at_end()) return std::unexpected(error("EOF while parsing a string"));
        // The escape letter is consumed before the switch, so an "invalid escape" error already
        // counts it in the column.
        const char escape = text_[pos_++];
        switch (escape) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                // Reads exactly four hex digits of either case and moves pos_ past them. For 00e9,
                // v goes 0, 0, 14, 14 * 16 + 9 = 233 (U+00E9).
                auto hex4 = [&]() -> Result<std::uint32_t> {
                    std::uint32_t v = 0;
                    for (int i = 0; i < 4; ++i) {
                        if (at_end()) return std::unexpected(error("EOF while parsing a string"));
                        const char h = text_[pos_++];
                        int d = is_digit(h)              ? h - '0'
                                : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                                : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                                         : -1;
                        if (d < 0) return std::unexpected(error("invalid escape"));
                        v = v * 16 + static_cast<std::uint32_t>(d);
                    }
                    return v;
                };
                VELMORA_TRY_ASSIGN(auto unit, hex4());
                char32_t code = unit;
                // A low surrogate means something only after a high one, so one met first is
                // refused.
                if (code >= 0xDC00 && code <= 0xDFFF)
                    return std::unexpected(error("lone leading surrogate in hex escape"));
                if (code >= 0xD800 && code <= 0xDBFF) {
                    // substr shortens at the end of the text, so a high surrogate followed by
                    // fewer than two characters fails this comparison too.
                    if (text_.substr(pos_, 2) != "\\u")
                        return std::unexpected(error("unexpected end of hex escape"));
                    pos_ += 2;
                    VELMORA_TRY_ASSIGN(auto low, hex4());
                    if (low < 0xDC00 || low > 0xDFFF)
                        return std::unexpected(error("lone leading surrogate in hex escape"));
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, code);
                break;
            }
            default:
                return std::unexpected(error("invalid escape"));
        }
    }
}

// Returns the number exactly as written and leaves its conversion to the caller. `integer` tells
// how it is spelled, not its value: 1.0 and 1e2 both make it false.
JsonRecordReader::Result<std::string> JsonRecordReader::parse_number_text(bool& integer) {
    const std::size_t start = pos_;
    integer = true;
    if (peek() == '-') ++pos_;
    // A leading zero stands alone: for 012 only the 0 is taken, and the 12 is left for the caller
    // to trip over.
    if (peek() == '0') {
        ++pos_;
    } else if (is_digit(peek())) {
        while (is_digit(peek())) ++pos_;
    } else {
        return std::unexpected(error(at_end() ? "EOF while parsing a value" : "invalid number"));
    }
    if (peek() == '.') {
        integer = false;
        ++pos_;
        if (!is_digit(peek())) return std::unexpected(error("invalid number"));
        while (is_digit(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
        integer = false;
        ++pos_;
        if (peek() == '+' || peek() == '-') ++pos_;
        if (!is_digit(peek())) return std::unexpected(error("invalid number"));
        while (is_digit(peek())) ++pos_;
    }
    return std::string(text_.substr(start, pos_ - start));
}

// Reads past one whole value and returns the wording for an "invalid type" message. Contents of
// arrays and objects are parsed and dropped, so a syntax error inside one is reported instead of
// the type mismatch. depth counts the containers around this value.
JsonRecordReader::Result<std::string> JsonRecordReader::describe_value(int depth) {
    skip_whitespace();
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    const char c = text_[pos_];
    if (c == 'n') {
        VELMORA_TRY(expect_literal("null"));
        return std::string("null");
    }
    if (c == 't' || c == 'f') {
        const std::string_view word = c == 't' ? "true" : "false";
        VELMORA_TRY(expect_literal(word));
        return fmt::format("boolean `{}`", word);
    }
    if (c == '"') {
        VELMORA_TRY_ASSIGN(auto s, parse_string());
        return fmt::format("string \"{}\"", s);
    }
    if (c == '-' || is_digit(c)) {
        bool integer = false;
        VELMORA_TRY_ASSIGN(auto number, parse_number_text(integer));
        return fmt::format("{} `{}`", integer ? "integer" : "floating point", number);
    }
    if (c == '[' || c == '{') {
        // The outermost container has depth 0, so 128 nested levels are entered and the 129th is
        // refused.
        if (depth >= max_describe_depth) {
            ++pos_;
            return std::unexpected(error("recursion limit exceeded"));
        }
        const bool object = c == '{';
        const char close_char = object ? '}' : ']';
        ++pos_;
        bool first = true;
        while (true) {
            skip_whitespace();
            if (at_end())
                return std::unexpected(
                    error(object ? "EOF while parsing an object" : "EOF while parsing a list"));
            // The top of the loop is reached only after the opening bracket or a comma. `[]`
            // therefore ends here with first still true, while `[1,]` arrives with it false.
            if (text_[pos_] == close_char) {
                ++pos_;
                // Only reached after a comma: the comma had no value after it.
                if (!first) return std::unexpected(error("trailing comma"));
                break;
            }
            if (object) {
                if (text_[pos_] != '"') {
                    ++pos_;
                    return std::unexpected(error("key must be a string"));
                }
                VELMORA_TRY(parse_string());
                skip_whitespace();
                if (at_end()) return std::unexpected(error("EOF while parsing an object"));
                if (text_[pos_++] != ':') return std::unexpected(error("expected `:`"));
            }
            // Only the failure matters here; the description of an inner value is discarded.
            VELMORA_TRY(describe_value(depth + 1));
            skip_whitespace();
            if (peek() == ',') {
                ++pos_;
                first = false;
                continue;
            }
            if (peek() == close_char) {
                ++pos_;
                break;
            }
            if (at_end())
                return std::unexpected(
                    error(object ? "EOF while parsing an object" : "EOF while parsing a list"));
            // Steps over the byte that is neither comma nor closing bracket, so the column
            // includes it.
            ++pos_;
            return std::unexpected(error(object ? "expected `,` or `}`" : "expected `,` or `]`"));
        }
        return std::string(object ? "map" : "sequence");
    }
    ++pos_;
    return std::unexpected(error("expected value"));
}

// Never returns a value: either the syntax error met while reading the value, or the type
// mismatch. Callers rely on this when they take .error() without a check. For `5` where "a string"
// is wanted, the message is "invalid type: integer `5`, expected a string", placed after the 5.
JsonRecordReader::Result<std::string> JsonRecordReader::unexpected(std::string_view expectation) {
    auto found = describe_value(0);
    if (!found) return found;
    return std::unexpected(
        error(fmt::format("invalid type: {}, expected {}", *found, expectation)));
}

// A record may be written as an object or an array, and the returned Form tells the caller which.
// The object form is then walked with next_key, the array form with next_element or
// end_fixed_array.
JsonRecordReader::Result<JsonRecordReader::Form> JsonRecordReader::begin_record(
    std::string_view record) {
    skip_whitespace();
    const char c = peek();
    if (c == '{' || c == '[') {
        if (depth_ >= max_open_containers)
            return std::unexpected(error("recursion limit exceeded"));
        ++pos_;
        open();
        return c == '{' ? Form::Object : Form::Array;
    }
    return std::unexpected(unexpected(record).error());
}

JsonRecordReader::Result<void> JsonRecordReader::begin_array(std::string_view expectation) {
    skip_whitespace();
    if (peek() == '[') {
        if (depth_ >= max_open_containers)
            return std::unexpected(error("recursion limit exceeded"));
        ++pos_;
        open();
        return {};
    }
    return std::unexpected(unexpected(expectation).error());
}

// Returns the next key with pos_ just past its colon, so the caller must read the value before
// calling again. An empty optional means the closing brace was consumed and the object is closed.
// Repeated keys are not detected; each is returned as it comes.
JsonRecordReader::Result<std::optional<std::string>> JsonRecordReader::next_key() {
    skip_whitespace();
    // The low bit of first_ is set while the current container has yielded nothing, which is when
    // no comma is due.
    const bool first = (first_ & 1U) != 0;
    if (at_end()) return std::unexpected(error("EOF while parsing an object"));
    if (text_[pos_] == '}') {
        ++pos_;
        close();
        return std::optional<std::string>();
    }
    if (!first) {
        if (text_[pos_] != ',') {
            ++pos_;
            return std::unexpected(error("expected `,` or `}`"));
        }
        ++pos_;
        skip_whitespace();
        if (at_end()) return std::unexpected(error("EOF while parsing a value"));
        // Without this check, `{"a":1,}` would be reported as "key must be a string".
        if (text_[pos_] == '}') {
            ++pos_;
            return std::unexpected(error("trailing comma"));
        }
    }
    // From here on, the next call for this object demands a comma or the closing brace.
    first_ &= ~std::uint64_t{1};
    if (text_[pos_] != '"') {
        ++pos_;
        return std::unexpected(error("key must be a string"));
    }
    VELMORA_TRY_ASSIGN(auto key, parse_string());
    skip_whitespace();
    if (at_end()) return std::unexpected(error("EOF while parsing an object"));
    if (text_[pos_] != ':') {
        ++pos_;
        return std::unexpected(error("expected `:`"));
    }
    ++pos_;
    return std::optional<std::string>(std::move(key));
}

// Handles only commas and the closing bracket. On true, pos_ is at the start of the element, which
// the caller must read before the next call. For `[,1]` it returns true at the comma, and the
// value reader then fails there.
JsonRecordReader::Result<bool> JsonRecordReader::next_element() {
    skip_whitespace();
    const bool first = (first_ & 1U) != 0;
    if (at_end()) return std::unexpected(error("EOF while parsing a list"));
    if (text_[pos_] == ']') {
        ++pos_;
        close();
        return false;
    }
    if (!first) {
        if (text_[pos_] != ',') {
            ++pos_;
            return std::unexpected(error("expected `,` or `]`"));
        }
        ++pos_;
        skip_whitespace();
        if (at_end()) return std::unexpected(error("EOF while parsing a value"));
        if (text_[pos_] == ']') {
            ++pos_;
            return std::unexpected(error("trailing comma"));
        }
    }
    first_ &= ~std::uint64_t{1};
    return true;
}

// Closes an array whose elements the caller has already read, without consulting first_. With one
// element read, `[1]` closes, `[1,]` is a trailing comma and `[1,2]` gives "trailing characters".
JsonRecordReader::Result<void> JsonRecordReader::end_fixed_array() {
    skip_whitespace();
    if (at_end()) return std::unexpected(error("EOF while parsing a list"));
    if (text_[pos_] == ']') {
        ++pos_;
        close();
        return {};
    }
    if (text_[pos_] == ',') {
        ++pos_;
        skip_whitespace();
        if (peek() == ']') {
            ++pos_;
            return std::unexpected(error("trailing comma"));
        }
    }
    return std::unexpected(error("trailing characters"));
}

JsonRecordReader::Result<std::string> JsonRecordReader::read_string() {
    skip_whitespace();
    if (peek() == '"') return parse_string();
    return unexpected("a string");
}

JsonRecordReader::Result<std::int32_t> JsonRecordReader::read_i32() {
    skip_whitespace();
    const char c = peek();
    // Anything that cannot start a number is described in full, so null yields "invalid type:
    // null, expected i32".
    if (c != '-' && !is_digit(c)) return std::unexpected(unexpected("i32").error());
    bool integer = false;
    VELMORA_TRY_ASSIGN(auto text, parse_number_text(integer));
    // Goes by spelling, so 1.0 is refused although its value is whole.
    if (!integer)
        return std::unexpected(
            error(fmt::format("invalid type: floating point `{}`, expected i32", text)));
    std::int32_t value = 0;
    // from_chars reports overflow through ec instead of wrapping: 2147483647 is accepted,
    // 2147483648 becomes "invalid value".
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::unexpected(
            error(fmt::format("invalid value: integer `{}`, expected i32", text)));
    return value;
}

// To be called after the outermost value: only whitespace may remain, so `{} x` fails at the x.
JsonRecordReader::Result<void> JsonRecordReader::finish() {
    skip_whitespace();
    if (!at_end()) {
        ++pos_;
        return std::unexpected(error("trailing characters"));
    }
    return {};
}

}  // namespace velmora::core
