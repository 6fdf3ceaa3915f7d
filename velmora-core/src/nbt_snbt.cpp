// The SNBT reader: a recursive-descent parser over a byte cursor. The game's grammar lets
// white space stand before every token, so each single-character match and each digit run
// first skips white space and, when it fails, puts the cursor back where it was; error
// positions are taken after the white space, where the game reports them.
#include "velmora/core/nbt_snbt.hpp"

#include <fmt/format.h>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "velmora/core/java_char_names.hpp"
#include "velmora/core/java_number.hpp"
#include "velmora/core/try.hpp"
#include "velmora/core/utf8.hpp"

namespace velmora::core {
namespace {

using Result = std::expected<NbtTag, SnbtError>;

// Returning std::unexpected rather than a full result lets one helper serve functions with
// different value types, since it converts to each std::expected that carries an SnbtError.
std::unexpected<SnbtError> fail(std::string key, std::size_t position,
                                std::vector<std::string> arguments = {}) {
    return std::unexpected(SnbtError{std::move(key), std::move(arguments), position});
}

std::unexpected<SnbtError> literal_incorrect(std::string expected, std::size_t position) {
    return fail("argument.literal.incorrect", position, {std::move(expected)});
}

// Java's Character.isWhitespace.
bool is_java_whitespace(char32_t c) {
    // The gaps are deliberate: the no-break spaces U+00A0, U+2007 and U+202F are not white space
    // to Java.
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x205F || c == 0x3000;
}

void append_code_point(JavaString& out, char32_t c) {
    if (c <= 0xFFFF) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

bool is_decimal(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_decimal(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool is_binary(char c) {
    return c == '0' || c == '1';
}
// The characters of bare words and unquoted keys. A colon is not among them, so an unquoted key
// stops right before its separator.
bool is_unquoted(char c) {
    return is_decimal(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           c == '-' || c == '.' || c == '+';
}
bool is_name_char(char c) {
    return is_decimal(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
           c == ' ';
}
// Used to decide whether an s or u before this letter is a signedness mark or not.
bool is_type_letter(char c) {
    switch (c) {
        case 'b':
        case 'B':
        case 's':
        case 'S':
        case 'i':
        case 'I':
        case 'l':
        case 'L':
            return true;
        default:
            return false;
    }
}

// The caller must have checked the character with is_hex, is_binary or is_decimal; other input
// gives a meaningless number.
int hex_value(char c) {
    if (is_decimal(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return c - 'a' + 10;
}

std::string without_underscores(std::string_view digits) {
    std::string out;
    out.reserve(digits.size());
    for (char c : digits)
        if (c != '_') out.push_back(c);
    return out;
}

// An integer read by the integer rule: its width in bits and its value sign-extended from
// that width.
struct IntegerValue {
    int width = 32;
    std::int64_t value = 0;
};

// The message of an integer outside its type's range, in the words of the Java parsing
// method the game's grammar uses for that type and signedness.
std::string out_of_range_message(bool negative, const std::string& digits, int radix, int width,
                                 bool is_signed, bool fits, std::uint64_t magnitude) {
    // The cases run from narrow to general and the first match wins. 300b gives the "Value out of
    // range" form, 300ub gives "out of range: 300", and a byte too large even for a 32-bit int
    // falls through to the "For input string" form. The fits flag is tested before magnitude,
    // which is only partial when fits is false.
    const std::string number = (negative ? "-" : "") + digits;
    if (width <= 16 && is_signed && fits && magnitude <= (negative ? 2147483648u : 2147483647u))
        return fmt::format("Value out of range. Value:\"{}\" Radix:{}", number, radix);
    if (width <= 16 && !is_signed && fits && magnitude <= 2147483647u)
        return fmt::format("out of range: {}", magnitude);
    if (width == 32 && !is_signed && fits && magnitude < (std::uint64_t{1} << 63))
        return fmt::format("String value {} exceeds range of unsigned int.", number);
    if (width == 64 && !is_signed && !fits)
        return fmt::format("String value {} exceeds range of unsigned long.", number);
    if (radix != 10) return fmt::format("For input string: \"{}\" under radix {}", number, radix);
    return fmt::format("For input string: \"{}\"", number);
}

// Whether an out-of-range decimal overflowed (rather than vanished to zero): its leading digit
// stands at or above the units place.
bool decimal_overflows(const std::string& integer, const std::string& fraction,
                       const std::string& exponent, bool exponent_negative) {
    const std::string mantissa = integer + fraction;
    const auto first = mantissa.find_first_not_of('0');
    // A mantissa of zeros is zero whatever its exponent, so it never overflows.
    if (first == std::string::npos) return false;
    std::int64_t e = 0;
    // The cap keeps a very long exponent from overflowing the 64-bit sum, while staying far beyond
    // what a float or double can hold.
    for (char c : exponent) e = std::min<std::int64_t>(e * 10 + (c - '0'), 1'000'000'000'000);
    if (exponent_negative) e = -e;
    // This is the power of ten of the first nonzero digit. For 0.001e5 the mantissa is 0001 and
    // first is 3, so lead is 1 - 1 - 3 + 5 = 2; for 1e-400 it is -400, which means the value
    // vanished.
    const auto lead =
        static_cast<std::int64_t>(integer.size()) - 1 - static_cast<std::int64_t>(first) + e;
    return lead >= 0;
}

// Reads one value. Cursor and depth live in the caller's SnbtReader, not here, so the caller can
// see where reading stopped, and nested values share a single depth count.
class Parser {
  public:
    explicit Parser(SnbtReader& reader) : r_(reader), text_(reader.text) {}

    Result value();

  private:
    SnbtReader& r_;
    std::string_view text_;

    [[nodiscard]] bool at_end(std::size_t i) const { return i >= text_.size(); }
    // Gives a zero byte past the end, so look-ahead needs no bounds check of its own. Code that
    // must tell a real zero byte from the end has to ask at_end.
    [[nodiscard]] char byte_at(std::size_t i) const { return at_end(i) ? '\0' : text_[i]; }

    // Only computes an index and leaves the cursor alone. Ill-formed UTF-8 is not white space, so
    // the scan stops there.
    [[nodiscard]] std::size_t after_ws(std::size_t i) const {
        while (!at_end(i)) {
            const Utf8Char d = decode_utf8_at(text_, i);
            if (!d.well_formed || !is_java_whitespace(d.value)) break;
            i += d.length;
        }
        return i;
    }

    // One expected character after white space; on failure the cursor stays put.
    bool match(char c) {
        const auto p = after_ws(r_.cursor);
        if (at_end(p) || text_[p] != c) return false;
        r_.cursor = p + 1;
        return true;
    }

    // The second try starts from the same place as the first, because a failed match does not move
    // the cursor.
    bool match_either(char a, char b) { return match(a) || match(b); }

    std::expected<void, SnbtError> expect(char c) {
        if (match(c)) return {};
        return literal_incorrect(std::string(1, c), after_ws(r_.cursor));
    }

    // The longest run of `accepts` characters after white space (empty, with the cursor put
    // back, when there is none). A run may hold underscores but not begin or end with one.
    template <class Accepts>
    std::expected<std::string_view, SnbtError> digit_run(Accepts accepts) {
        const auto start = after_ws(r_.cursor);
        auto end = start;
        while (!at_end(end) && (accepts(text_[end]) || text_[end] == '_')) ++end;
        if (end == start) return std::string_view{};
        // Only the two ends are checked, so 1__2 is accepted. The returned view still holds its
        // underscores, and callers strip them before converting.
        if (text_[start] == '_' || text_[end - 1] == '_')
            return fail("snbt.parser.underscore_not_allowed", end);
        r_.cursor = end;
        return text_.substr(start, end - start);
    }

    Result compound();
    Result list_or_array();
    Result string_value();
    Result typed_array(char kind);
    Result word();
    Result operation(std::string_view name);
    Result number();
    Result decimal_point_number(std::size_t start);
    std::expected<IntegerValue, SnbtError> integer(std::optional<int> array_width);
    std::expected<JavaString, SnbtError> quoted_string();
    std::expected<void, SnbtError> escape(JavaString& out);
    std::expected<void, SnbtError> hex_escape(JavaString& out, int digits);
    std::expected<void, SnbtError> named_escape(JavaString& out);
    std::expected<std::string_view, SnbtError> unquoted_string();
    std::expected<JavaString, SnbtError> key();

    // Bounds the recursion of value() through compounds, lists, arrays and operations. The check
    // comes before the increment, so depth never goes above snbt_max_depth here, and each
    // successful enter is paired with one leave when the construct closes.
    std::expected<void, SnbtError> enter(std::size_t position) {
        if (r_.depth >= snbt_max_depth) return fail("arguments.nbtpath.too_deep", position);
        ++r_.depth;
        return {};
    }
    void leave() { --r_.depth; }
};

// The first byte alone picks the rule, so a value starting with a digit, sign or dot is read as a
// number even though is_unquoted allows those characters in words. At the end of the text the zero
// byte leads to word(), which reports the missing value.
Result Parser::value() {
    r_.cursor = after_ws(r_.cursor);
    switch (byte_at(r_.cursor)) {
        case '{':
            return compound();
        case '[':
            return list_or_array();
        case '"':
        case '\'':
            return string_value();
        case '+':
        case '-':
        case '.':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            return number();
        default:
            return word();
    }
}

Result Parser::compound() {
    // Entering before the brace is consumed makes a depth error point at the brace itself.
    VELMORA_TRY(enter(r_.cursor));
    ++r_.cursor;
    NbtCompound::Entries entries;
    // Testing for the brace at the top of each round accepts both an empty compound and a trailing
    // comma, as in {a:1,}. A lone comma, as in {,}, fails in key().
    while (!match('}')) {
        VELMORA_TRY_ASSIGN(auto k, key());
        VELMORA_TRY(expect(':'));
        VELMORA_TRY_ASSIGN(auto v, value());
        // Entries stay in text order, with repeated keys kept, until from_entries receives them
        // all.
        entries.push_back({std::move(k), std::move(v)});
        if (match('}')) break;
        VELMORA_TRY(expect(','));
    }
    leave();
    // Sorted once at the end: inserting in place would be quadratic on a large compound.
    return NbtTag(NbtCompound::from_entries(std::move(entries)));
}

Result Parser::string_value() {
    VELMORA_TRY_ASSIGN(auto s, quoted_string());
    return NbtTag(std::move(s));
}

std::expected<JavaString, SnbtError> Parser::key() {
    const auto p = after_ws(r_.cursor);
    JavaString k;
    if (byte_at(p) == '"' || byte_at(p) == '\'') {
        // quoted_string() takes the byte at the cursor as the opening quote, so the white space
        // has to be skipped first.
        r_.cursor = p;
        VELMORA_TRY_ASSIGN(k, quoted_string());
    } else {
        VELMORA_TRY_ASSIGN(auto word, unquoted_string());
        k = java_string_from_str(word);
    }
    // Only a quoted key can get here empty, since unquoted_string() already fails when it finds no
    // characters. The position is just after the closing quote.
    if (k.empty()) return fail("snbt.parser.empty_key", r_.cursor);
    return k;
}

Result Parser::list_or_array() {
    VELMORA_TRY(enter(r_.cursor));
    ++r_.cursor;
    const auto after_bracket = r_.cursor;
    const auto p = after_ws(r_.cursor);
    const char kind = byte_at(p);
    // The letter means a typed array only if a semicolon follows, with white space allowed
    // between. Otherwise the cursor goes back to just after the bracket, so [B, I] is read as a
    // list of two strings.
    if (kind == 'B' || kind == 'I' || kind == 'L') {
        r_.cursor = p + 1;
        if (match(';')) return typed_array(kind);
        r_.cursor = after_bracket;
    }
    NbtList elements;
    // The same loop shape as in compound(), so [] and a trailing comma are both accepted.
    while (!match(']')) {
        VELMORA_TRY_ASSIGN(auto v, value());
        elements.push_back(std::move(v));
        if (match(']')) break;
        VELMORA_TRY(expect(','));
    }
    leave();
    elements.shrink_to_fit();
    return NbtTag(std::move(elements));
}

// Starts after the semicolon, at the depth list_or_array() already entered, which is why it calls
// leave() without an enter(). Only the vector chosen by width is filled.
Result Parser::typed_array(char kind) {
    const int width = kind == 'B' ? 8 : kind == 'I' ? 32 : 64;
    NbtByteArray bytes;
    NbtIntArray ints;
    NbtLongArray longs;
    while (!match(']')) {
        // The array's width is the default for elements without a type letter, so 1 in [B;1] is a
        // byte. Going to integer() directly means that words, decimals and nested values are not
        // accepted as elements.
        VELMORA_TRY_ASSIGN(const auto element, integer(width));
        // The element is already sign-extended from its own width, so narrowing to the
        // array's width (never below the element's) keeps its value.
        if (width == 8)
            bytes.push_back(static_cast<std::int8_t>(element.value));
        else if (width == 32)
            ints.push_back(static_cast<std::int32_t>(element.value));
        else
            longs.push_back(element.value);
        if (match(']')) break;
        VELMORA_TRY(expect(','));
    }
    leave();
    bytes.shrink_to_fit();
    ints.shrink_to_fit();
    longs.shrink_to_fit();
    if (width == 8) return NbtTag(std::move(bytes));
    if (width == 32) return NbtTag(std::move(ints));
    return NbtTag(std::move(longs));
}

// Returns a view into the input, so no copy is made until a caller converts it. The accepted
// characters are all ASCII.
std::expected<std::string_view, SnbtError> Parser::unquoted_string() {
    const auto start = after_ws(r_.cursor);
    auto end = start;
    while (!at_end(end) && is_unquoted(text_[end])) ++end;
    if (end == start) return fail("snbt.parser.expected_unquoted_string", start);
    r_.cursor = end;
    return text_.substr(start, end - start);
}

Result Parser::word() {
    VELMORA_TRY_ASSIGN(const auto name, unquoted_string());
    // White space may stand before the parenthesis, so a word followed by one is an operation even
    // when it is spelled true or false.
    if (match('(')) return operation(name);
    // Folds only the ASCII capitals of the input; the word compared with must already be lower
    // case.
    auto lower_equals = [&](std::string_view word) {
        if (name.size() != word.size()) return false;
        for (std::size_t i = 0; i < name.size(); ++i) {
            char c = name[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[i]) return false;
        }
        return true;
    };
    // True and TRUE both become the byte 1, while a quoted "true" remains a string because it
    // never reaches this function.
    if (lower_equals("true")) return NbtTag::of_byte(1);
    if (lower_equals("false")) return NbtTag::of_byte(0);
    return NbtTag(java_string_from_str(name));
}

// The arguments are read before the name is looked at, so a mistake inside them is reported ahead
// of an unknown name. The errors raised below point just past the closing parenthesis.
Result Parser::operation(std::string_view name) {
    VELMORA_TRY(enter(r_.cursor));
    NbtList arguments;
    while (!match(')')) {
        VELMORA_TRY_ASSIGN(auto v, value());
        arguments.push_back(std::move(v));
        if (match(')')) break;
        VELMORA_TRY(expect(','));
    }
    leave();
    const auto position = r_.cursor;
    if (arguments.size() == 1 && name == "bool") {
        const auto& a = arguments[0];
        // The test is against zero in the argument's own type, without narrowing first, so
        // bool(0.5) and bool(256) both give 1. bool(true) works because true is already a byte.
        if (const auto* v = a.as_byte()) return NbtTag::of_byte(*v != 0);
        if (const auto* v = a.as_short()) return NbtTag::of_byte(*v != 0);
        if (const auto* v = a.as_int()) return NbtTag::of_byte(*v != 0);
        if (const auto* v = a.as_long()) return NbtTag::of_byte(*v != 0);
        if (const auto* v = a.as_float()) return NbtTag::of_byte(*v != 0);
        if (const auto* v = a.as_double()) return NbtTag::of_byte(*v != 0);
        return fail("snbt.parser.expected_number_or_boolean", position);
    }
    if (arguments.size() == 1 && name == "uuid") {
        const auto* s = arguments[0].as_string();
        const auto uuid = s ? parse_java_uuid(java_string_to_string(*s)) : std::nullopt;
        if (!uuid) return fail("snbt.parser.expected_string_uuid", position);
        // The 128 bits are split into four ints, highest first. The unsigned casts keep exactly
        // the low 32 bits of each shifted half.
        return NbtTag(NbtIntArray{
            static_cast<std::int32_t>(static_cast<std::uint32_t>(uuid->most_significant >> 32)),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(uuid->most_significant)),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(uuid->least_significant >> 32)),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(uuid->least_significant)),
        });
    }
    // The count is part of the message because operations are told apart by it as well: bool(1, 2)
    // is reported as bool/2.
    return fail("snbt.parser.no_such_operation", position,
                {fmt::format("{}/{}", name, arguments.size())});
}

std::expected<JavaString, SnbtError> Parser::quoted_string() {
    // The cursor must stand on the opening quote. Whichever quote opens the string must close it,
    // and the other kind is ordinary text inside.
    const char quote = text_[r_.cursor++];
    JavaString out;
    for (;;) {
        if (at_end(r_.cursor)) return fail("snbt.parser.invalid_string_contents", text_.size());
        const char c = text_[r_.cursor];
        // Comparing single bytes is enough here, because in UTF-8 each byte of a longer character
        // is 0x80 or above and cannot look like a quote or a backslash.
        if (c == quote) {
            ++r_.cursor;
            out.shrink_to_fit();
            return out;
        }
        if (c == '\\') {
            ++r_.cursor;
            VELMORA_TRY(escape(out));
            continue;
        }
        // Bad bytes read as Java's decoder reads them: one U+FFFD for each replaced run.
        const Utf8Char d = decode_utf8_at(text_, r_.cursor);
        append_code_point(out, d.value);
        r_.cursor += d.well_formed ? d.length : java_replaced_length(text_, r_.cursor);
    }
}

std::expected<void, SnbtError> Parser::escape(JavaString& out) {
    // White space may also stand between the backslash and its letter, so a backslash, a space and
    // an n still give a line feed.
    const auto p = after_ws(r_.cursor);
    // At the end of the text the cursor stays inside it.
    if (at_end(p)) return literal_incorrect("b", p);
    const char letter = text_[p];
    r_.cursor = p + 1;
    switch (letter) {
        case 'b':
            out.push_back(u'\b');
            return {};
        case 's':
            out.push_back(u' ');
            return {};
        case 't':
            out.push_back(u'\t');
            return {};
        case 'n':
            out.push_back(u'\n');
            return {};
        case 'f':
            out.push_back(u'\f');
            return {};
        case 'r':
            out.push_back(u'\r');
            return {};
        case '\\':
        case '\'':
        case '"':
            out.push_back(static_cast<char16_t>(letter));
            return {};
        case 'x':
            return hex_escape(out, 2);
        case 'u':
            return hex_escape(out, 4);
        case 'U':
            return hex_escape(out, 8);
        case 'N':
            return named_escape(out);
        default:
            return literal_incorrect("b", p);
    }
}

// Needs exactly the given number of digits, directly at the cursor with no white space skipped.
// \x41 gives 4 * 16 + 1 = 65, the letter A. On a missing digit the cursor stays at the first digit
// position, where the error points.
std::expected<void, SnbtError> Parser::hex_escape(JavaString& out, int digits) {
    const auto start = r_.cursor;
    std::uint32_t value = 0;
    for (int k = 0; k < digits; ++k) {
        const auto i = start + static_cast<std::size_t>(k);
        if (at_end(i) || !is_hex(text_[i]))
            return fail("snbt.parser.expected_hex_escape", start, {std::to_string(digits)});
        // Eight digits are exactly 32 bits, so the longest form cannot overflow.
        value = value * 16 + static_cast<std::uint32_t>(hex_value(text_[i]));
    }
    r_.cursor = start + static_cast<std::size_t>(digits);
    // Only the eight-digit form can get this high, since four digits end at 0xFFFF.
    if (value >= 0x110000)
        return fail("snbt.parser.invalid_codepoint", r_.cursor, {fmt::format("U+{:08X}", value)});
    append_code_point(out, value);
    return {};
}

std::expected<void, SnbtError> Parser::named_escape(JavaString& out) {
    VELMORA_TRY(expect('{'));
    const auto start = r_.cursor;
    auto end = start;
    while (!at_end(end) && is_name_char(text_[end])) ++end;
    // The cursor moves past the name first, so that a missing closing brace is reported there.
    // Spaces belong to the name, including those right before the brace.
    r_.cursor = end;
    if (end == start && byte_at(end) == '}') return fail("snbt.parser.invalid_character_name", end);
    VELMORA_TRY(expect('}'));
    const auto cp = java_code_point_of(text_.substr(start, end - start));
    if (!cp) return fail("snbt.parser.invalid_character_name", r_.cursor);
    append_code_point(out, *cp);
    return {};
}

// The decimal rule goes first because it can tell from the text whether it applies. An End tag
// from it means "not mine", while an error from it is final and the integer rule is not tried.
Result Parser::number() {
    const auto start = r_.cursor;
    VELMORA_TRY_ASSIGN(auto tag, decimal_point_number(start));
    if (!tag.is_end()) return tag;
    // Needed because the decimal rule may return an End tag after it has already consumed a sign.
    r_.cursor = start;
    VELMORA_TRY_ASSIGN(const auto n, integer(std::nullopt));
    switch (n.width) {
        case 8:
            return NbtTag::of_byte(static_cast<std::int8_t>(n.value));
        case 16:
            return NbtTag::of_short(static_cast<std::int16_t>(n.value));
        case 32:
            return NbtTag::of_int(static_cast<std::int32_t>(n.value));
        default:
            return NbtTag::of_long(n.value);
    }
}

// The Float or Double form; an End tag when the text has none of `.`, an exponent and a
// float letter, so the integer rule should read it instead.
Result Parser::decimal_point_number(std::size_t start) {
    const bool negative = match('-');
    if (!negative) match('+');
    VELMORA_TRY_ASSIGN(const auto integer_digits, digit_run(is_decimal));
    const bool dot = match('.');
    // Neither a digit nor a dot follows the sign, so this cannot be a decimal, and the integer
    // rule is left to report the error.
    if (integer_digits.empty() && !dot) return NbtTag();
    std::string_view fraction_digits;
    if (dot) {
        VELMORA_TRY_ASSIGN(fraction_digits, digit_run(is_decimal));
        // Digits may be missing on one side of the dot but not on both: 5. and .5 are read, a lone
        // dot is not.
        if (integer_digits.empty() && fraction_digits.empty())
            return fail("snbt.parser.expected_decimal_numeral", after_ws(r_.cursor));
    }
    const bool has_exponent = match_either('e', 'E');
    bool exponent_negative = false;
    std::string_view exponent_digits;
    if (has_exponent) {
        exponent_negative = match('-');
        if (!exponent_negative) match('+');
        VELMORA_TRY_ASSIGN(exponent_digits, digit_run(is_decimal));
        if (exponent_digits.empty())
            return fail("snbt.parser.expected_decimal_numeral", after_ws(r_.cursor));
    }
    const bool is_float = match_either('f', 'F');
    // Only counts as evidence that this is a decimal at all. Any decimal without a float letter
    // becomes a Double, so 1.5 and 1.5d give the same type.
    const bool is_double = !is_float && match_either('d', 'D');
    // Integers end up here, as do the leading 0 of 0x1F and the 1 of 1b; their letters belong to
    // the integer rule.
    if (!dot && !has_exponent && !is_float && !is_double) {
        r_.cursor = start;
        return NbtTag();
    }

    const auto integer_text = without_underscores(integer_digits);
    const auto fraction_text = without_underscores(fraction_digits);
    const auto exponent_text = without_underscores(exponent_digits);
    // Rebuilt without signs in front, because std::from_chars rejects a leading plus and the minus
    // is applied at the end. -1_0.5e+3f becomes 10.5e3, which is read as 10500 and then negated.
    std::string text = integer_text;
    if (dot) text += "." + fraction_text;
    if (has_exponent) text += (exponent_negative ? "e-" : "e") + exponent_text;

    // The type of zero selects float or double, so the text is rounded once, straight to the
    // target type, and not to double and then to float.
    auto convert = [&](auto zero) -> std::expected<decltype(zero), SnbtError> {
        decltype(zero) v{};
        const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        // std::from_chars gives this one code for both too large and too small and leaves v unset,
        // so the digits must decide: 1e400 is an error and 1e-400 becomes zero.
        if (r.ec == std::errc::result_out_of_range) {
            if (decimal_overflows(integer_text, fraction_text, exponent_text, exponent_negative))
                return fail("snbt.parser.infinity_not_allowed", r_.cursor);
            return zero;
        }
        if (r.ec != std::errc{} || r.ptr != text.data() + text.size())
            return fail("snbt.parser.number_parse_failure", r_.cursor);
        if (std::isinf(v)) return fail("snbt.parser.infinity_not_allowed", r_.cursor);
        if (v == 0) return zero;  // -0.0 is stored as 0.0
        return negative ? -v : v;
    };
    if (is_float) {
        VELMORA_TRY_ASSIGN(const float f, convert(0.0f));
        return NbtTag::of_float(f);
    }
    VELMORA_TRY_ASSIGN(const double d, convert(0.0));
    return NbtTag::of_double(d);
}

// Reads sign, digits, signedness letter and type letter, in that order. An array width sets both
// the default width and the widest one allowed; without it the default is 32.
std::expected<IntegerValue, SnbtError> Parser::integer(std::optional<int> array_width) {
    const bool negative = match('-');
    if (!negative) match('+');

    const auto p = after_ws(r_.cursor);
    int radix = 10;
    std::string_view digits;
    const char next = byte_at(p + 1);
    if (byte_at(p) == '0' && (next == 'x' || next == 'X')) {
        r_.cursor = p + 2;
        // The letter b is a hex digit, so 0x1b is the int 27 and not a byte. A hex byte needs a
        // signedness letter in between, as in 0x1ub.
        VELMORA_TRY_ASSIGN(digits, digit_run(is_hex));
        if (digits.empty()) return fail("snbt.parser.expected_hex_numeral", after_ws(r_.cursor));
        radix = 16;
    } else if (byte_at(p) == '0' && (next == 'b' || next == 'B')) {
        r_.cursor = p + 2;
        VELMORA_TRY_ASSIGN(digits, digit_run(is_binary));
        if (digits.empty()) {
            // Goes back to between the two characters, so the b is still there to be read as the
            // type letter. The radix stays 10.
            r_.cursor = p + 1;  // "0b" is the byte zero
            digits = text_.substr(p, 1);
        } else {
            radix = 2;
        }
    } else {
        VELMORA_TRY_ASSIGN(digits, digit_run(is_decimal));
        if (digits.empty())
            return fail("snbt.parser.expected_decimal_numeral", after_ws(r_.cursor));
        // Underscores are removed before counting, so 0_7 is refused just like 07, while a single
        // 0 is allowed.
        if (digits[0] == '0' && without_underscores(digits).size() > 1)
            return fail("snbt.parser.leading_zero_not_allowed", r_.cursor);
    }

    // A signedness letter counts only when a type letter follows it.
    char signedness = 0;  // 's', 'u' or none
    const auto before_letters = r_.cursor;
    if (match_either('s', 'S'))
        signedness = 's';
    else if (match_either('u', 'U'))
        signedness = 'u';
    // The letter s can mean signed or short: in 5sb it is a signedness mark, while in 5s nothing
    // suitable follows, so it is given back and read below as the type letter.
    if (signedness && !is_type_letter(byte_at(after_ws(r_.cursor)))) {
        signedness = 0;
        r_.cursor = before_letters;
    }
    std::optional<int> letter_width;
    if (match_either('b', 'B'))
        letter_width = 8;
    else if (match_either('s', 'S'))
        letter_width = 16;
    else if (match_either('i', 'I'))
        letter_width = 32;
    else if (match_either('l', 'L'))
        letter_width = 64;
    const int width = letter_width.value_or(array_width.value_or(32));
    const auto position = r_.cursor;

    // A narrower element is allowed and a wider one is not, whatever its value: [I;1b] is read,
    // [B;1s] fails.
    if (array_width && width > *array_width)
        return fail("snbt.parser.invalid_array_element_type", position);
    // Without a signedness letter, decimal numbers are signed while hex and binary ones are
    // unsigned. So 0xFFFFFFFF is accepted and stored as the int -1, and -0x1 is refused where
    // -0x1si gives -1.
    const bool is_signed = signedness ? signedness == 's' : radix == 10;
    if (negative && !is_signed) return fail("snbt.parser.expected_non_negative_number", position);

    const auto plain = without_underscores(digits);
    std::uint64_t magnitude = 0;
    bool fits = true;
    for (char c : plain) {
        const auto d = static_cast<std::uint64_t>(hex_value(c));
        const auto base = static_cast<std::uint64_t>(radix);
        // Tests for overflow before multiplying. With magnitude 1844674407370955161 in base 10, a
        // next digit of 5 just fits the largest 64-bit value and a 6 does not.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / base) {
            fits = false;
            break;
        }
        magnitude = magnitude * base + d;
    }
    const auto w = static_cast<unsigned>(width);
    // A negative signed number may go one further than a positive one: 128 against 127 for a byte.
    // The 64-bit unsigned case is separate because shifting a 64-bit value by 64 is undefined.
    const std::uint64_t limit = is_signed ? (std::uint64_t{1} << (w - 1)) - (negative ? 0 : 1)
                                          : (w == 64 ? std::numeric_limits<std::uint64_t>::max()
                                                     : (std::uint64_t{1} << w) - 1);
    if (!fits || magnitude > limit)
        return fail(
            "snbt.parser.number_parse_failure", position,
            {out_of_range_message(negative, plain, radix, width, is_signed, fits, magnitude)});

    // Negating as unsigned wraps in a defined way, so the lowest long, whose magnitude has no
    // positive signed form, needs no special case.
    std::uint64_t bits = negative ? 0 - magnitude : magnitude;
    // Sign-extend from the number's own width: 255ub is the byte -1.
    if (w < 64) {
        const std::uint64_t sign = std::uint64_t{1} << (w - 1);
        bits &= (std::uint64_t{1} << w) - 1;
        // For 255ub the bits are 0xFF and the sign bit is 0x80, so 0x7F - 0x80 gives -1. A 5
        // becomes 0x85 and then 5 again. A 64-bit value already fills the word and skips this.
        bits = (bits ^ sign) - sign;
    }
    return IntegerValue{width, static_cast<std::int64_t>(bits)};
}

}  // namespace

// Flattens the error into one line: the key, the byte offset, then each argument after a colon, as
// in "argument.literal.incorrect at 3: }".
std::string SnbtError::text() const {
    std::string out = fmt::format("{} at {}", key, position);
    for (const auto& a : arguments) {
        out += ": ";
        out += a;
    }
    return out;
}

// Reads one value from the reader's cursor and leaves the cursor right after it, so the caller can
// go on with whatever text follows.
std::expected<NbtTag, SnbtError> parse_snbt(SnbtReader& reader) {
    return Parser(reader).value();
}

std::expected<NbtTag, Error> snbt_to_nbt(std::string_view text) {
    SnbtReader reader(text);
    auto result = parse_snbt(reader);
    // Error carries only the flattened text, so callers who need the key or position on their own
    // must use parse_snbt.
    if (!result) return std::unexpected(Error(result.error().text()));
    return std::move(*result);
}

}  // namespace velmora::core
