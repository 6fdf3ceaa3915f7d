// The JSON parser, writer and NBT conversions. The parser recurses once per nesting level
// and refuses more than 255 levels, so its stack use is bounded whatever the input.
#include "velmora/world/datafix/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "velmora/core/java_number.hpp"

namespace velmora::datafix::json {

namespace {

// Objects are searched member by member up to this size; the insert that finds 32 members already
// present switches ObjectBuilder to its index.
constexpr std::size_t linear_members = 32;

// Form feed is missing here although is_delimiter has it: it ends a literal but is not skipped
// between tokens, so a form feed where a value should start makes the parse fail.
bool is_whitespace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// These units end an unquoted literal. Quote marks are not among them, so ab"c is read as one
// literal.
bool is_delimiter(char16_t c) {
    switch (c) {
        case u'\t':
        case u'\n':
        case u'\f':
        case u'\r':
        case u' ':
        case u'#':
        case u',':
        case u'/':
        case u':':
        case u';':
        case u'=':
        case u'[':
        case u'\\':
        case u']':
        case u'{':
        case u'}':
            return true;
        default:
            return false;
    }
}

// Every mode except Lenient counts as strict syntax. parse_literal instead folds keyword case in
// every mode except Strict, so the two tests are not each other's opposite.
bool strict(const Reader& in) {
    return in.mode != Mode::Lenient;
}

char16_t lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// Only the literal is folded, so word must be given in lower case. With any_case, True matches
// true because T differs from t but folds to it.
bool keyword_is(JavaStringView literal, std::u16string_view word, bool any_case) {
    if (literal.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (literal[i] == word[i]) continue;
        if (!any_case || lower(literal[i]) != word[i]) return false;
    }
    return true;
}

bool is_digit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Accepts exactly the JSON number grammar: 01 fails because nothing but a fraction or exponent may
// follow a leading zero, and 1. fails because a point needs a digit after it.
bool is_json_number(JavaStringView t) {
    std::size_t i = 0;
    if (i < t.size() && t[i] == u'-') ++i;
    if (i >= t.size() || !is_digit(t[i])) return false;
    if (t[i] == u'0') {
        ++i;
    } else {
        while (i < t.size() && is_digit(t[i])) ++i;
    }
    if (i < t.size() && t[i] == u'.') {
        ++i;
        if (i >= t.size() || !is_digit(t[i])) return false;
        while (i < t.size() && is_digit(t[i])) ++i;
    }
    if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
        ++i;
        if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ++i;
        if (i >= t.size() || !is_digit(t[i])) return false;
        while (i < t.size() && is_digit(t[i])) ++i;
    }
    return i == t.size();
}

// Reads one unquoted token and tries the keywords, then a number, then, in Lenient mode only, a
// plain string.
std::optional<Value> parse_literal(Reader& in) {
    JavaStringView literal = read_literal(in);
    // An empty literal means the next unit is a delimiter such as a comma or closing bracket,
    // where a value was required.
    if (literal.empty()) return std::nullopt;
    if (strict(in) && in.pos < in.text.size()) {
        char16_t c = in.text[in.pos];
        // The remaining delimiters are whitespace and the structural units, which are left for the
        // caller to judge.
        if (c == u'#' || c == u'/' || c == u';' || c == u'=' || c == u'\\') return std::nullopt;
    }
    const bool any_case = in.mode != Mode::Strict;
    if (keyword_is(literal, u"true", any_case)) return Value(true);
    if (keyword_is(literal, u"false", any_case)) return Value(false);
    if (keyword_is(literal, u"null", any_case)) return Value(Null{});
    // The number keeps its source text, so 1.0 and 1 stay distinct until a conversion interprets
    // them. The grammar check has limited the text to ASCII, so narrowing the units loses nothing.
    if (is_json_number(literal)) return Value::number(std::string(literal.begin(), literal.end()));
    // Text that merely resembles a number ends up here as well: 01 becomes the string "01".
    if (in.mode == Mode::Lenient) return Value(JavaString(literal));
    return std::nullopt;
}

// Expects in.pos just past the opening bracket and leaves it just past the closing one. Any
// failure inside an element fails the whole array.
std::optional<Value> parse_array(Reader& in, unsigned depth) {
    Array elements;
    Skip s = skip_whitespace(in);
    if (s.kind != Skip::Kind::Next) return std::nullopt;
    if (s.unit == u']') {
        ++in.pos;
        return Value(std::move(elements));
    }
    const bool lenient = in.mode == Mode::Lenient;
    for (;;) {
        s = skip_whitespace(in);
        if (s.kind != Skip::Kind::Next) return std::nullopt;
        // A separator where an element should be stands for a default value, so the lenient text
        // [,1] has two elements.
        if (lenient && (s.unit == u',' || s.unit == u';')) {
            ++in.pos;
            elements.emplace_back();
            continue;
        }
        // This point is reached only after a separator, as the empty array was handled above. The
        // lenient text [1,] therefore has two elements, the second a default value. In strict
        // syntax the bracket goes on to parse_value, which finds an empty literal and fails.
        if (lenient && s.unit == u']') {
            ++in.pos;
            elements.emplace_back();
            return Value(std::move(elements));
        }
        auto element = parse_value(in, depth + 1);
        if (!element) return std::nullopt;
        elements.push_back(std::move(*element));
        s = skip_whitespace(in);
        if (s.kind != Skip::Kind::Next) return std::nullopt;
        ++in.pos;
        if (s.unit == u',' || (lenient && s.unit == u';')) continue;
        if (s.unit == u']') return Value(std::move(elements));
        return std::nullopt;
    }
}

// Expects in.pos just past the opening brace. A trailing separator is refused in every mode,
// unlike in arrays: after {a:1, the closing brace is read as an empty key.
std::optional<Value> parse_object(Reader& in, unsigned depth) {
    ObjectBuilder builder;
    Skip s = skip_whitespace(in);
    if (s.kind != Skip::Kind::Next) return std::nullopt;
    if (s.unit == u'}') {
        ++in.pos;
        return Value(std::move(builder).finish());
    }
    const bool lenient = in.mode == Mode::Lenient;
    for (;;) {
        s = skip_whitespace(in);
        if (s.kind != Skip::Kind::Next) return std::nullopt;
        JavaString key;
        if (s.unit == u'"' || (lenient && s.unit == u'\'')) {
            ++in.pos;
            auto text = read_string(in, s.unit);
            if (!text) return std::nullopt;
            key = std::move(*text);
        } else if (lenient) {
            // An unquoted key runs up to the next delimiter and is taken as text, so a key of true
            // or 12 is the string of those characters.
            JavaStringView literal = read_literal(in);
            if (literal.empty()) return std::nullopt;
            key = JavaString(literal);
        } else {
            return std::nullopt;
        }
        s = skip_whitespace(in);
        if (s.kind != Skip::Kind::Next) return std::nullopt;
        if (s.unit == u':') {
            ++in.pos;
        } else if (lenient && s.unit == u'=') {
            // Lenient text may write the separator as = or =>, so a > straight after the equals
            // sign is consumed too rather than becoming part of the value.
            ++in.pos;
            if (in.pos < in.text.size() && in.text[in.pos] == u'>') ++in.pos;
        } else {
            return std::nullopt;
        }
        auto value = parse_value(in, depth + 1);
        if (!value) return std::nullopt;
        // A repeated key is not an error: the builder keeps the first position and the last value.
        builder.insert(std::move(key), std::move(*value));
        s = skip_whitespace(in);
        if (s.kind != Skip::Kind::Next) return std::nullopt;
        ++in.pos;
        if (s.unit == u',' || (lenient && s.unit == u';')) continue;
        if (s.unit == u'}') return Value(std::move(builder).finish());
        return std::nullopt;
    }
}

// Returns -1 for a unit that is not a hex digit, so callers must test the sign before using the
// result.
int hex_value(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Double.parseDouble's value for the texts our numbers hold; a text it would refuse is 0.0.
double number_as_double(std::string_view text) {
    double d = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone on overflow and underflow; strtod rounds as Java does.
        std::string copy(text);
        return std::strtod(copy.c_str(), nullptr);
    }
    // A partial match counts as a refusal too, so trailing text never yields the value of its
    // prefix.
    if (ec != std::errc() || end != text.data() + text.size()) return 0.0;
    return d;
}

// Chooses a float tag when the conversion to float and back changes nothing. So 0.5 becomes a
// float, while 0.1, which a float cannot hold to double precision, stays a double.
core::NbtTag float_or_double(std::string_view text) {
    double d = number_as_double(text);
    auto f = static_cast<float>(d);
    if (static_cast<double>(f) == d) return core::NbtTag::of_float(f);
    return core::NbtTag::of_double(d);
}

// Picks the smallest tag that holds the value: 127 is a byte, 128 a short and 40000 an int.
core::NbtTag narrowest(std::int64_t v) {
    if (v >= -128 && v <= 127) return core::NbtTag::of_byte(static_cast<std::int8_t>(v));
    if (v >= -32768 && v <= 32767) return core::NbtTag::of_short(static_cast<std::int16_t>(v));
    if (v >= std::numeric_limits<std::int32_t>::min() &&
        v <= std::numeric_limits<std::int32_t>::max())
        return core::NbtTag::of_int(static_cast<std::int32_t>(v));
    return core::NbtTag::of_long(v);
}

// Builds the magnitude unsigned and applies the sign last. Returns nothing for missing digits, a
// foreign character or a value outside 64 bits, and number_to_nbt then falls back to a floating
// tag.
std::optional<std::int64_t> parse_exponent(std::string_view t) {
    bool negative = false;
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    if (i == t.size()) return std::nullopt;
    std::uint64_t v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
        // Tested before the multiplication so that v * 10 cannot wrap; the test after it catches
        // the last few values above 2^63.
        if (v > (std::uint64_t{1} << 63) / 10) return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(t[i] - '0');
        if (v > (std::uint64_t{1} << 63)) return std::nullopt;
    }
    // Only a negative exponent may have the magnitude 2^63, since the signed range reaches one
    // further below zero than above it.
    if (!negative && v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

// The exact-integer rule: an integer value of any spelling (1.0, 1e2, 100e-2) is an integer tag.
core::NbtTag number_to_nbt(std::string_view text) {
    std::string_view mantissa = text;
    std::int64_t exponent = 0;
    if (auto e = text.find_first_of("eE"); e != std::string_view::npos) {
        auto parsed = parse_exponent(text.substr(e + 1));
        if (!parsed) return float_or_double(text);
        exponent = *parsed;
        mantissa = text.substr(0, e);
    }
    // The sign is kept aside so that the steps below work on bare digits; it returns when the
    // range is checked at the end.
    const bool negative = !mantissa.empty() && mantissa.front() == '-';
    while (!mantissa.empty() && mantissa.front() == '-') mantissa.remove_prefix(1);
    std::string_view int_part = mantissa, frac_part;
    if (auto dot = mantissa.find('.'); dot != std::string_view::npos) {
        int_part = mantissa.substr(0, dot);
        frac_part = mantissa.substr(dot + 1);
    }
    // Dropping the point leaves one run of digits whose value is digits times ten to the power of
    // minus scale, with scale computed below.
    std::string digits;
    digits.reserve(int_part.size() + frac_part.size());
    digits.append(int_part).append(frac_part);
    // Texts are far shorter than 2^40 units, so clamping the exponent there changes no result
    // and keeps the scale arithmetic inside 64 bits.
    constexpr std::int64_t exponent_clamp = std::int64_t{1} << 40;
    exponent = std::clamp(exponent, -exponent_clamp, exponent_clamp);
    std::int64_t scale = static_cast<std::int64_t>(frac_part.size()) - exponent;
    // A positive scale means that many digits still lie behind the point, and the value is whole
    // only if they are zeros. 100e-2 has scale 2 and digits 100, which shrink to 1. 1.5 has scale
    // 1 and ends in 5, so it becomes a floating tag.
    while (scale > 0) {
        if (digits.empty() || digits.back() != '0') return float_or_double(text);
        digits.pop_back();
        --scale;
    }
    std::size_t first = digits.find_first_not_of('0');
    // Returning here also drops the sign, so -0.0 becomes byte 0, and it spares a zero with a huge
    // exponent, such as 0e999, from the multiplication below.
    if (first == std::string::npos) return core::NbtTag::of_byte(0);
    std::string_view significant = std::string_view(digits).substr(first);
    // The left side is the number of decimal digits in the full value. Twenty or more cannot fit a
    // signed 64-bit integer, and nineteen always fit the unsigned v, so the sum below cannot wrap.
    // The bound also keeps the multiplying loop to at most 18 rounds despite the large exponent
    // clamp.
    if (static_cast<std::int64_t>(significant.size()) - scale >= 20) return float_or_double(text);
    std::uint64_t v = 0;
    for (char c : significant) {
        if (c < '0' || c > '9') return float_or_double(text);
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // A negative scale means zeros are still to be appended: 1e2 arrives with v = 1 and scale -2,
    // and two rounds make it 100.
    for (std::int64_t k = 0; k < -scale; ++k) {
        if (v > std::numeric_limits<std::uint64_t>::max() / 10) return float_or_double(text);
        v *= 10;
    }
    constexpr std::uint64_t max_positive =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // The negative range is one larger, so a magnitude of exactly 2^63 is still a long here
        // but becomes a floating tag when positive.
        if (v > max_positive + 1) return float_or_double(text);
        // The subtraction wraps in unsigned arithmetic, which is well defined, and the cast then
        // gives the negative value even for 2^63, where negating a signed number would overflow.
        return narrowest(static_cast<std::int64_t>(0 - v));
    }
    if (v > max_positive) return float_or_double(text);
    return narrowest(static_cast<std::int64_t>(v));
}

// Byte, int and long arrays all become ordinary JSON arrays, so the element width is lost and
// to_nbt turns such an array into a list instead.
template <class Values>
Value number_array(const Values& values) {
    Array out;
    out.reserve(values.size());
    for (auto v : values) out.push_back(Value::number(std::to_string(v)));
    return Value(std::move(out));
}

// Widens each char to one UTF-16 unit, which is right only for ASCII text.
void append_ascii(JavaString& out, std::string_view text) {
    out.append(text.begin(), text.end());
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
    return a.data == b.data;
}

// Goes through the builder so that a name given twice leaves one member, holding the later value.
Value Value::object(std::vector<std::pair<std::string, Value>> members) {
    ObjectBuilder builder;
    for (auto& [name, value] : members)
        builder.insert(core::java_string_from_str(name), std::move(value));
    return Value(std::move(builder).finish());
}

// Scans the members in order and returns null both for a value that is not an object and for an
// absent key. The pointer refers into this value, so it lasts only as long as the member stays in
// place.
const Value* Value::get(std::string_view key) const {
    const auto* object = as_object();
    if (!object) return nullptr;
    JavaString wanted = core::java_string_from_str(key);
    for (const auto& m : *object)
        if (m.key == wanted) return &m.value;
    return nullptr;
}

Value* Value::get(std::string_view key) {
    // Reuses the const lookup; casting const away is valid because this overload is called on a
    // non-const value.
    return const_cast<Value*>(std::as_const(*this).get(key));
}

// Keeps members in the order their keys first appeared. An existing key has its value replaced
// where it stands, so positions never change, and the index relies on that.
void ObjectBuilder::insert(JavaString key, Value value) {
    if (members_.size() < linear_members) {
        for (auto& m : members_) {
            if (m.key == key) {
                m.value = std::move(value);
                return;
            }
        }
        members_.push_back(Member{std::move(key), std::move(value)});
        return;
    }
    // The index is filled once, from the members gathered by the linear path, and every later
    // insert keeps it in step.
    if (index_.empty())
        for (std::size_t i = 0; i < members_.size(); ++i) index_.emplace(members_[i].key, i);
    if (auto it = index_.find(key); it != index_.end()) {
        members_[it->second].value = std::move(value);
        return;
    }
    // The key is copied into the index before the next line moves it away, and the size read here
    // is the position the new member is about to take.
    index_.emplace(key, members_.size());
    members_.push_back(Member{std::move(key), std::move(value)});
}

// Callable only on an expiring builder, as it gives the members away. The index is cleared because
// its positions would refer to members that have left.
Object ObjectBuilder::finish() && {
    index_.clear();
    return std::move(members_);
}

// Moves to the next significant unit and reports it without consuming it, so callers advance
// in.pos themselves. It loops because a comment may be followed by more whitespace or another
// comment.
Skip skip_whitespace(Reader& in) {
    const auto& t = in.text;
    for (;;) {
        while (in.pos < t.size() && is_whitespace(t[in.pos])) ++in.pos;
        if (in.pos >= t.size()) return {Skip::Kind::End, 0};
        char16_t c = t[in.pos];
        const bool line_comment =
            c == u'#' || (c == u'/' && in.pos + 1 < t.size() && t[in.pos + 1] == u'/');
        const bool block_comment = c == u'/' && in.pos + 1 < t.size() && t[in.pos + 1] == u'*';
        if (!line_comment && !block_comment) return {Skip::Kind::Next, c};
        // Strict syntax has no comments, so the start of one is an error. A lone slash is not a
        // comment start and is returned as an ordinary unit.
        if (strict(in)) return {Skip::Kind::Error, 0};
        if (line_comment) {
            while (in.pos < t.size() && t[in.pos] != u'\n' && t[in.pos] != u'\r') ++in.pos;
            // Steps over the line ending, unless the comment ran to the end of the text.
            if (in.pos < t.size()) ++in.pos;
            continue;
        }
        const std::size_t body = in.pos + 2;
        if (t.size() - body < 2) return {Skip::Kind::Error, 0};
        auto close = t.find(u"*/", body);
        if (close == JavaStringView::npos) return {Skip::Kind::Error, 0};
        in.pos = close + 2;
    }
}

std::optional<Value> parse_value(Reader& in, unsigned depth) {
    // The root has depth 0 and containers pass depth + 1 to their children, so a scalar uses up a
    // level too: a container at max_depth parses only if it has no child to parse.
    if (depth > max_depth) return std::nullopt;
    Skip s = skip_whitespace(in);
    if (s.kind != Skip::Kind::Next) return std::nullopt;
    switch (s.unit) {
        case u'"': {
            ++in.pos;
            auto text = read_string(in, u'"');
            if (!text) return std::nullopt;
            return Value(std::move(*text));
        }
        case u'\'': {
            if (in.mode != Mode::Lenient) return std::nullopt;
            ++in.pos;
            auto text = read_string(in, u'\'');
            if (!text) return std::nullopt;
            return Value(std::move(*text));
        }
        case u'[':
            ++in.pos;
            return parse_array(in, depth);
        case u'{':
            ++in.pos;
            return parse_object(in, depth);
        // Anything that opens no string or container is tried as a literal, and stray punctuation
        // fails there as an empty one.
        default:
            return parse_literal(in);
    }
}

// Starts just past the opening quote and, on success, leaves in.pos just past the closing one.
// Text that ends before the quote gives no result.
std::optional<JavaString> read_string(Reader& in, char16_t quote) {
    const auto& t = in.text;
    JavaString out;
    for (;;) {
        if (in.pos >= t.size()) return std::nullopt;
        char16_t c = t[in.pos++];
        if (c == quote) return out;
        if (c != u'\\') {
            // Strict syntax refuses raw control characters inside strings; Lenient mode keeps them
            // as they are.
            if (c < 0x20 && strict(in)) return std::nullopt;
            out.push_back(c);
            continue;
        }
        if (in.pos >= t.size()) return std::nullopt;
        char16_t e = t[in.pos++];
        switch (e) {
            // A backslash before a real line feed keeps the line feed, and an escaped single quote
            // is accepted, both in every mode.
            case u'\n':
            case u'"':
            case u'/':
            case u'\\':
            case u'\'':
                out.push_back(e);
                break;
            case u'b':
                out.push_back(u'\b');
                break;
            case u'f':
                out.push_back(u'\f');
                break;
            case u'n':
                out.push_back(u'\n');
                break;
            case u'r':
                out.push_back(u'\r');
                break;
            case u't':
                out.push_back(u'\t');
                break;
            case u'u': {
                // in.pos never exceeds the size, so the subtraction cannot wrap, and the four
                // reads below stay inside the text.
                if (t.size() - in.pos < 4) return std::nullopt;
                unsigned unit = 0;
                for (int k = 0; k < 4; ++k) {
                    int h = hex_value(t[in.pos++]);
                    if (h < 0) return std::nullopt;
                    unit = unit * 16 + static_cast<unsigned>(h);
                }
                // Each escape gives one UTF-16 unit. A character beyond the basic plane is written
                // as two escapes whose units simply end up side by side, and an unpaired surrogate
                // is kept unchanged.
                out.push_back(static_cast<char16_t>(unit));
                break;
            }
            default:
                // In Lenient mode an unknown escape just loses its backslash, so \q becomes q.
                if (strict(in)) return std::nullopt;
                out.push_back(e);
        }
    }
}

// Stops at the first delimiter without consuming it. The result is a view into the reader's text
// and may be empty, which parse_literal and parse_object both treat as failure.
JavaStringView read_literal(Reader& in) {
    const std::size_t start = in.pos;
    while (in.pos < in.text.size() && !is_delimiter(in.text[in.pos])) ++in.pos;
    return in.text.substr(start, in.pos - start);
}

// Exactly one value must fill the text: empty text fails, and so does anything but whitespace
// after the value.
std::optional<Value> parse(JavaStringView text) {
    Reader in{text, 0, Mode::Strict};
    auto value = parse_value(in, 0);
    if (!value) return std::nullopt;
    if (skip_whitespace(in).kind != Skip::Kind::End) return std::nullopt;
    return value;
}

std::optional<Value> parse_lenient(JavaStringView text) {
    Reader in{text, 0, Mode::Lenient};
    auto value = parse_value(in, 0);
    if (!value) return std::nullopt;
    switch (skip_whitespace(in).kind) {
        case Skip::Kind::Error:
            return std::nullopt;
        case Skip::Kind::Next:
            // Trailing content is tolerated only after a null, so "null x" gives null while "1 x"
            // gives nothing.
            return value->is_null() ? std::move(value) : std::nullopt;
        case Skip::Kind::End:
            return value;
    }
    return std::nullopt;
}

void write_quoted(JavaStringView units, JavaString& out) {
    static constexpr char16_t hex_digits[] = u"0123456789abcdef";
    out.push_back(u'"');
    for (char16_t c : units) {
        // Inside this switch, continue moves on to the next unit of the string, while break leads
        // to the range test below.
        switch (c) {
            case u'\b':
                out.append(u"\\b");
                continue;
            case u'\t':
                out.append(u"\\t");
                continue;
            case u'\n':
                out.append(u"\\n");
                continue;
            case u'\f':
                out.append(u"\\f");
                continue;
            case u'\r':
                out.append(u"\\r");
                continue;
            case u'"':
                out.append(u"\\\"");
                continue;
            case u'\\':
                out.append(u"\\\\");
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x2028 || c == 0x2029) {
            out.append(u"\\u");
            for (int shift = 12; shift >= 0; shift -= 4)
                out.push_back(hex_digits[(c >> shift) & 15]);
            continue;
        }
        out.push_back(c);
    }
    out.push_back(u'"');
}

// The case numbers follow the order of the value's alternatives, null, boolean, number, string,
// array and object, and to_nbt uses the same numbers, so a change to that order must reach both.
void write(const Value& value, JavaString& out) {
    switch (value.tag()) {
        case 0:
            out.append(u"null");
            return;
        case 1:
            out.append(*value.as_bool() ? u"true" : u"false");
            return;
        case 2:
            // The stored text is written back unchanged, so a parsed 1e2 stays 1e2.
            append_ascii(out, value.as_number()->text);
            return;
        case 3:
            write_quoted(*value.as_string(), out);
            return;
        case 4: {
            out.push_back(u'[');
            bool first = true;
            for (const auto& e : *value.as_array()) {
                if (!first) out.push_back(u',');
                first = false;
                write(e, out);
            }
            out.push_back(u']');
            return;
        }
        default: {
            const Object& members = *value.as_object();
            std::vector<const Member*> order;
            order.reserve(members.size());
            for (const auto& m : members) order.push_back(&m);
            // Sorting makes the output independent of insertion order. Only pointers are sorted,
            // so the value itself keeps its order, and the stable sort leaves equal keys as they
            // stood, should an object that bypassed the builder hold some.
            std::stable_sort(order.begin(), order.end(),
                             [](const Member* a, const Member* b) { return a->key < b->key; });
            out.push_back(u'{');
            bool first = true;
            for (const Member* m : order) {
                if (!first) out.push_back(u',');
                first = false;
                write_quoted(m->key, out);
                out.push_back(u':');
                write(m->value, out);
            }
            out.push_back(u'}');
        }
    }
}

JavaString write(const Value& value) {
    JavaString out;
    write(value, out);
    return out;
}

// The text hi gives {"text":"hi"}, with quotes and control characters in the input escaped by the
// writer.
JavaString literal_text(const JavaString& text) {
    Object members;
    members.push_back(Member{u"text", Value(text)});
    return write(Value(std::move(members)));
}

JavaString translatable_text(std::string_view key) {
    Object members;
    members.push_back(Member{u"translate", Value::string(key)});
    return write(Value(std::move(members)));
}

// Null has no NBT form and gives an empty result, which the containers below leave out. Booleans
// become bytes, so a round trip through NBT turns true into 1.
std::optional<core::NbtTag> to_nbt(const Value& value) {
    switch (value.tag()) {
        case 0:
            return std::nullopt;
        case 1:
            return core::NbtTag::of_byte(*value.as_bool() ? 1 : 0);
        case 2:
            return number_to_nbt(value.as_number()->text);
        case 3:
            return core::NbtTag(*value.as_string());
        case 4: {
            // Skipped nulls close up the list: [1,null,2] gives two tags, so positions can differ
            // from those in the array.
            core::NbtList list;
            for (const auto& e : *value.as_array())
                if (auto tag = to_nbt(e)) list.push_back(std::move(*tag));
            return core::NbtTag(std::move(list));
        }
        default: {
            // A member whose value is null is omitted together with its key.
            core::NbtCompound compound;
            for (const auto& m : *value.as_object())
                if (auto tag = to_nbt(m.value)) compound.insert(m.key, std::move(*tag));
            return core::NbtTag(std::move(compound));
        }
    }
}

// The number tags all become plain JSON numbers and their width is forgotten, so a long 5 comes
// back from to_nbt as a byte.
Value from_nbt(const core::NbtTag& tag) {
    using core::NbtType;
    switch (tag.type()) {
        case NbtType::End:
            return Value(Null{});
        case NbtType::Byte:
            // The byte is promoted to int by the call, so it is written as a number and not as a
            // character.
            return Value::number(std::to_string(*tag.as_byte()));
        case NbtType::Short:
            return Value::number(std::to_string(*tag.as_short()));
        case NbtType::Int:
            return Value::number(std::to_string(*tag.as_int()));
        case NbtType::Long:
            return Value::number(std::to_string(*tag.as_long()));
        case NbtType::Float:
            // Java's spelling keeps a fraction on whole values, such as 1.0, yet to_nbt still
            // reads that text as an integer.
            return Value::number(core::java_float_to_string(*tag.as_float()));
        case NbtType::Double:
            return Value::number(core::java_double_to_string(*tag.as_double()));
        case NbtType::ByteArray:
            return number_array(*tag.as_byte_array());
        case NbtType::String:
            return Value(*tag.as_string());
        case NbtType::List: {
            Array out;
            out.reserve(tag.as_list()->size());
            for (const auto& e : *tag.as_list()) out.push_back(from_nbt(e));
            return Value(std::move(out));
        }
        case NbtType::Compound: {
            // Members are appended directly, without the builder, because the keys of a compound
            // are already distinct.
            Object out;
            out.reserve(tag.as_compound()->size());
            for (const auto& e : *tag.as_compound())
                out.push_back(Member{e.key.str(), from_nbt(e.value)});
            return Value(std::move(out));
        }
        case NbtType::IntArray:
            return number_array(*tag.as_int_array());
        case NbtType::LongArray:
            return number_array(*tag.as_long_array());
    }
    // Reached only by a tag type outside the cases above, as the switch has no default.
    return Value(Null{});
}

}  // namespace velmora::datafix::json
