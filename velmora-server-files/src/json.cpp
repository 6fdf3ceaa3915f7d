// The reader works on the text as Unicode scalar values so that the position in "Malformed
// JSON at {}" counts characters, as the game's reader does. Objects are vectors of members in
// first-seen order; while reading, a side index of names keeps repeated names from making a
// huge object quadratic.
#include "velmora/server_files/json.hpp"
#include "velmora/core/utf8.hpp"

#include <cstdint>
#include <unordered_map>

#include <fmt/format.h>

namespace velmora::server_files {

// Gives null both for a missing name and for a value that is no object. The pointer leads into the
// member vector, so adding a member can invalidate it.
const JsonValue* JsonValue::find(std::string_view name) const {
    const auto* members = as_object();
    if (members == nullptr) return nullptr;
    for (const auto& member : *members)
        if (member.name == name) return &member.value;
    return nullptr;
}

// A name already present keeps its place and only its value changes; a new one goes last. On a
// value that is not an object this does nothing.
void JsonValue::insert(std::string name, JsonValue value) {
    auto* members = as_object();
    if (members == nullptr) return;
    for (auto& member : *members) {
        if (member.name == name) {
            member.value = std::move(value);
            return;
        }
    }
    members->push_back(JsonMember{std::move(name), std::move(value)});
}

bool operator==(const JsonValue& a, const JsonValue& b) {
    return a.value_ == b.value_;
}

namespace json {

namespace {

// Bounds the recursion between value, array and object, so nested input cannot exhaust the stack.
// The outermost value has depth 0: 128 nested arrays parse if the innermost is empty, and an
// element inside that one fails.
constexpr int max_depth = 128;
// Member count from which object looks names up in a hash index instead of scanning.
constexpr std::size_t index_from = 16;

// pos is the next unread character. array, object and string are entered with pos on their opening
// character and, on success, leave it just past the closing one.
struct Reader {
    std::u32string text;
    std::size_t pos = 0;

    [[nodiscard]] bool at_end() const { return pos >= text.size(); }

    void skip_white_space() {
        while (pos < text.size()) {
            const char32_t c = text[pos];
            if (c != U'\t' && c != U'\n' && c != U'\r' && c != U' ') break;
            ++pos;
        }
    }

    std::expected<JsonValue, core::Error> value(int depth);
    std::expected<std::string, core::Error> string();
    std::expected<JsonValue, core::Error> array(int depth);
    std::expected<JsonValue, core::Error> object(int depth);
    std::expected<JsonValue, core::Error> bare_token();
};

std::unexpected<core::Error> fail(std::string text) {
    return std::unexpected(core::Error(std::move(text)));
}

bool is_token_char(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') ||
           c == U'+' || c == U'-' || c == U'.';
}

bool is_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

// Follows the JSON number grammar by consuming each part in turn; anything left over fails the
// final comparison. "-0.5e+3" passes, "01" fails because the 1 remains after the leading zero, and
// "1." fails because a point needs a digit after it.
bool is_json_number(std::u32string_view t) {
    std::size_t i = 0;
    if (i < t.size() && t[i] == U'-') ++i;
    if (i >= t.size()) return false;
    if (t[i] == U'0') {
        ++i;
    } else if (t[i] >= U'1' && t[i] <= U'9') {
        while (i < t.size() && is_digit(t[i])) ++i;
    } else {
        return false;
    }
    if (i < t.size() && t[i] == U'.') {
        ++i;
        const std::size_t start = i;
        while (i < t.size() && is_digit(t[i])) ++i;
        if (i == start) return false;
    }
    if (i < t.size() && (t[i] == U'e' || t[i] == U'E')) {
        ++i;
        if (i < t.size() && (t[i] == U'+' || t[i] == U'-')) ++i;
        const std::size_t start = i;
        while (i < t.size() && is_digit(t[i])) ++i;
        if (i == start) return false;
    }
    return i == t.size();
}

std::expected<JsonValue, core::Error> Reader::value(int depth) {
    if (depth >= max_depth) return fail("Nesting too deep");
    skip_white_space();
    if (at_end()) return fail("End of input");
    const char32_t c = text[pos];
    if (c == U'"') {
        auto s = string();
        if (!s) return std::unexpected(std::move(s).error());
        return JsonValue(std::move(*s));
    }
    if (c == U'[') return array(depth);
    if (c == U'{') return object(depth);
    return bare_token();
}

// Takes the longest run of token characters before judging it, so "1.2.3" or "nullx" fails as a
// whole. An unexpected character such as '}' gives an empty token and the same error. The position
// is the token's start: "[1, tru]" reports 4.
std::expected<JsonValue, core::Error> Reader::bare_token() {
    const std::size_t start = pos;
    while (pos < text.size() && is_token_char(text[pos])) ++pos;
    const std::u32string_view token(text.data() + start, pos - start);
    if (token == U"true") return JsonValue(true);
    if (token == U"false") return JsonValue(false);
    if (token == U"null") return JsonValue(JsonValue::Null{});
    if (!token.empty() && is_json_number(token)) {
        // Token characters are ASCII, so each scalar value is one byte.
        std::string number(token.begin(), token.end());
        // The digits are handed on as text with no conversion here, so no precision is lost in
        // reading.
        return JsonValue::number(std::move(number));
    }
    return fail(fmt::format("Malformed JSON at {}", start));
}

std::expected<JsonValue, core::Error> Reader::array(int depth) {
    ++pos;
    JsonValue::Array elements;
    skip_white_space();
    // The empty array is settled first because the loop demands an element each time round. That
    // also refuses a trailing comma: "[1,]" fails as malformed at 3.
    if (!at_end() && text[pos] == U']') {
        ++pos;
        return JsonValue(std::move(elements));
    }
    for (;;) {
        auto element = value(depth + 1);
        if (!element) return element;
        elements.push_back(std::move(*element));
        skip_white_space();
        if (at_end()) return fail("Unterminated array");
        const char32_t c = text[pos++];
        if (c == U',') continue;
        if (c == U']') return JsonValue(std::move(elements));
        return fail("Unterminated array");
    }
}

// A repeated name keeps its first position and takes the last value: {"a":1,"b":2,"a":3} gives a =
// 3, then b = 2. A comma must be followed by another name, so {"a":1,} fails with "Expected name".
std::expected<JsonValue, core::Error> Reader::object(int depth) {
    ++pos;
    JsonValue::Object members;
    // Maps a name to its position rather than to a pointer, because growing the vector moves the
    // members.
    std::unordered_map<std::string, std::size_t> index;
    skip_white_space();
    if (!at_end() && text[pos] == U'}') {
        ++pos;
        return JsonValue(std::move(members));
    }
    for (;;) {
        skip_white_space();
        if (at_end() || text[pos] != U'"') return fail("Expected name");
        auto name = string();
        if (!name) return std::unexpected(std::move(name).error());
        skip_white_space();
        if (at_end() || text[pos] != U':') return fail("Expected ':'");
        ++pos;
        auto member = value(depth + 1);
        if (!member) return member;
        // Small objects (every list entry) search their few names; a big one builds an index
        // once, so a hostile object with very many names stays linear.
        JsonMember* existing = nullptr;
        if (members.size() < index_from) {
            // Names in members are unique, so at most one can match.
            for (auto& m : members)
                if (m.name == *name) existing = &m;
        } else {
            // Filled when the 17th name arrives, with the 16 members held so far. From then on
            // each new name is added as it comes.
            if (index.empty())
                for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].name, i);
            if (auto it = index.find(*name); it != index.end())
                existing = &members[it->second];
            else
                index.emplace(*name, members.size());
        }
        if (existing != nullptr)
            existing->value = std::move(*member);
        else
            members.push_back(JsonMember{std::move(*name), std::move(*member)});
        skip_white_space();
        if (at_end()) return fail("Unterminated object");
        const char32_t c = text[pos++];
        if (c == U',') continue;
        if (c == U'}') return JsonValue(std::move(members));
        return fail("Unterminated object");
    }
}

int hex_value(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
    return -1;
}

void flush_units(std::u16string& units, std::string& out) {
    if (units.empty()) return;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            const char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                               (static_cast<char32_t>(units[i + 1]) - 0xDC00);
            core::append_utf8(out, c);
            // Skips the low half, which is already used.
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            core::append_utf8(out, 0xFFFD);
        } else {
            core::append_utf8(out, u);
        }
    }
    units.clear();
}

std::expected<std::string, core::Error> Reader::string() {
    ++pos;
    std::string out;
    std::u16string pending;
    for (;;) {
        if (at_end()) return fail("Unterminated string");
        const char32_t c = text[pos++];
        if (c != U'\\') {
            flush_units(pending, out);
            if (c == U'"') return out;
            // Raw line breaks and tabs inside a string are refused too; they have to be written as
            // escapes.
            if (c < 0x20) return fail("Unescaped control character");
            core::append_utf8(out, c);
            continue;
        }
        if (at_end()) return fail("Unterminated escape");
        const char32_t e = text[pos++];
        if (e == U'u') {
            // pos never exceeds the size here, so the subtraction cannot wrap.
            if (text.size() - pos < 4) return fail("bad escape");
            unsigned unit = 0;
            for (int k = 0; k < 4; ++k) {
                const char32_t d = text[pos + static_cast<std::size_t>(k)];
                if (k == 0 && d == U'+') continue;
                const int v = hex_value(d);
                if (v < 0) return fail("invalid digit found in string");
                unit = unit * 16 + static_cast<unsigned>(v);
            }
            pos += 4;
            pending.push_back(static_cast<char16_t>(unit));
            continue;
        }
        flush_units(pending, out);
        switch (e) {
            case U'"':
                out.push_back('"');
                break;
            case U'\\':
                out.push_back('\\');
                break;
            case U'/':
                out.push_back('/');
                break;
            case U'b':
                out.push_back('\b');
                break;
            case U'f':
                out.push_back('\f');
                break;
            case U'n':
                out.push_back('\n');
                break;
            case U'r':
                out.push_back('\r');
                break;
            case U't':
                out.push_back('\t');
                break;
            default:
                return fail("Invalid escape sequence");
        }
    }
}

void indent(std::string& out, int depth) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

}  // namespace

// With whole_document only white space may follow the value. Without it reading stops after the
// first value, so "1 2" gives 1 instead of an error.
std::expected<JsonValue, core::Error> parse(std::string_view text, bool whole_document) {
    Reader reader{core::decode_utf8(text)};
    // A leading byte order mark is stepped over but stays in the text, so reported positions count
    // it.
    if (!reader.text.empty() && reader.text[0] == 0xFEFF) reader.pos = 1;
    auto value = reader.value(0);
    if (!value) return value;
    if (whole_document) {
        reader.skip_white_space();
        if (!reader.at_end()) return fail("Did not consume the entire document.");
    }
    return value;
}

void write_string(std::string_view text, std::string& out, bool html_safe) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                // This continues the for loop, not the switch, and so skips the checks below it.
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\f':
                out += "\\f";
                continue;
            case '\r':
                out += "\\r";
                continue;
            default:
                break;
        }
        if (c < 0x20) {
            out += fmt::format("\\u{:04x}", c);
        } else if (html_safe && (c == '&' || c == '\'' || c == '<' || c == '=' || c == '>')) {
            out += fmt::format("\\u{:04x}", c);
        } else if (c == 0xE2 && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9. Both are escaped whatever
            // html_safe says, because older JavaScript treats them as line ends inside a string.
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // Steps over the last two bytes of the sequence; the loop itself moves past the first.
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
}

// Writes without white space or HTML escaping. Null members are kept here, whereas write_pretty
// drops them.
void write_compact(const JsonValue& value, std::string& out) {
    if (value.is_null()) {
        out += "null";
    } else if (const auto* b = value.as_bool()) {
        out += *b ? "true" : "false";
    } else if (const auto* n = value.as_number()) {
        // Numbers go out as their stored text, with no reformatting.
        out += n->text;
    } else if (const auto* s = value.as_string()) {
        write_string(*s, out, false);
    } else if (const auto* a = value.as_array()) {
        out.push_back('[');
        for (std::size_t i = 0; i < a->size(); ++i) {
            if (i > 0) out.push_back(',');
            write_compact((*a)[i], out);
        }
        out.push_back(']');
    } else if (const auto* o = value.as_object()) {
        out.push_back('{');
        for (std::size_t i = 0; i < o->size(); ++i) {
            if (i > 0) out.push_back(',');
            write_string((*o)[i].name, out, false);
            out.push_back(':');
            write_compact((*o)[i].value, out);
        }
        out.push_back('}');
    }
}

// depth is the level of the line on which the value starts. That line is not indented here,
// because the caller has already placed the cursor, perhaps after a name. Nested values are
// written one level deeper.
void write_pretty(const JsonValue& value, std::string& out, int depth) {
    if (const auto* s = value.as_string()) {
        write_string(*s, out, true);
    } else if (const auto* a = value.as_array()) {
        out.push_back('[');
        // Returns early so that an empty array stays on one line as [].
        if (a->empty()) {
            out.push_back(']');
            return;
        }
        for (std::size_t i = 0; i < a->size(); ++i) {
            if (i > 0) out.push_back(',');
            out.push_back('\n');
            indent(out, depth + 1);
            write_pretty((*a)[i], out, depth + 1);
        }
        out.push_back('\n');
        indent(out, depth);
        out.push_back(']');
    } else if (const auto* o = value.as_object()) {
        out.push_back('{');
        // A flag rather than an index decides on the comma, since skipped null members would leave
        // a stray one: {"a":null,"b":1} writes only b, without a comma before it.
        bool first = true;
        for (const auto& member : *o) {
            // Only object members are dropped; a null inside an array is still written, so the
            // other elements keep their positions.
            if (member.value.is_null()) continue;
            if (!first) out.push_back(',');
            first = false;
            out.push_back('\n');
            indent(out, depth + 1);
            write_string(member.name, out, true);
            out += ": ";
            write_pretty(member.value, out, depth + 1);
        }
        // Nothing was written if first is still true, so an object that is empty or holds only
        // nulls comes out as {}.
        if (!first) {
            out.push_back('\n');
            indent(out, depth);
        }
        out.push_back('}');
    } else {
        // Only null, booleans and numbers get here, and they look the same in both styles.
        write_compact(value, out);
    }
}

}  // namespace json

}  // namespace velmora::server_files
