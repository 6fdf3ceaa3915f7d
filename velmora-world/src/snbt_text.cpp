// The SNBT text writer.
#include "velmora/world/snbt_text.hpp"

#include <fmt/format.h>

#include "velmora/core/java_number.hpp"
#include "velmora/core/utf8.hpp"

namespace velmora::world::snbt_text {
namespace {

using core::NbtTag;

bool ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Tells whether a compound key can be written without quotes. Digits, '+' and '-' count from the
// second character on, so "a1" passes and "1a" does not. An empty key fails too and comes out as a
// pair of quotes.
bool bare_key(std::string_view key) {
    if (key.empty()) return false;
    if (!ascii_letter(key[0]) && key[0] != '_' && key[0] != '.') return false;
    for (char c : key.substr(1))
        if (!ascii_letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '.' && c != '+' &&
            c != '-')
            return false;
    // OR with 0x20 lowers an ASCII letter, so the words passed in must be lower case. "True" and
    // "FALSE" are therefore quoted as keys although their letters are all permitted.
    auto equals_ignoring_case = [&](std::string_view word) {
        if (key.size() != word.size()) return false;
        for (std::size_t i = 0; i < key.size(); ++i)
            if ((key[i] | 0x20) != word[i]) return false;
        return true;
    };
    return !equals_ignoring_case("true") && !equals_ignoring_case("false");
}

void append_quoted(std::string_view text, std::string& out) {
    // The output may already hold text from earlier tags, so the opening quote is remembered by
    // index. An index stays valid when the string reallocates as it grows; a pointer would not.
    const std::size_t start = out.size();
    out += '"';  // a placeholder until the quote is known
    char quote = 0;
    for (char c : text) {
        // Every special character is ASCII, so UTF-8 passes through byte for byte.
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
            case '\'':
                // The first quote character in the text decides: the other kind goes around the
                // string, and later ones of that other kind get a backslash. For it's "x" the
                // apostrophe picks double quotes, which gives "it's \"x\"".
                if (quote == 0) quote = c == '"' ? '\'' : '"';
                if (c == quote) out += '\\';
                out += c;
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    if (quote == 0) quote = '"';
    out[start] = quote;
    out += quote;
}

// The prefix brings the opening bracket and the suffix follows each element, so bytes 1 and -2
// become [B;1B,-2B] and an empty array [B;]. Widening to 64 bits prints an element as a number
// whatever its stored width.
template <class Array>
void write_array(const Array& values, std::string_view prefix, std::string_view suffix,
                 std::string& out) {
    out += prefix;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        fmt::format_to(std::back_inserter(out), "{}{}", static_cast<std::int64_t>(values[i]),
                       suffix);
    }
    out += ']';
}

}  // namespace

std::string quote_string(std::string_view text) {
    std::string out;
    append_quoted(text, out);
    return out;
}

// Appends the tag's text to out, calling itself for list elements and compound values so that a
// whole tree shares one buffer. The accessors are dereferenced without a check, which holds
// because each case asks for the type the switch has just matched.
void write_tag(const NbtTag& tag, std::string& out) {
    auto decimal = [&](std::int64_t v, std::string_view suffix) {
        fmt::format_to(std::back_inserter(out), "{}{}", v, suffix);
    };
    switch (tag.type()) {
        case core::NbtType::End:
            out += "END";
            return;
        case core::NbtType::Byte:
            decimal(*tag.as_byte(), "b");
            return;
        case core::NbtType::Short:
            decimal(*tag.as_short(), "s");
            return;
        case core::NbtType::Int:
            decimal(*tag.as_int(), "");
            return;
        case core::NbtType::Long:
            decimal(*tag.as_long(), "L");
            return;
        case core::NbtType::Float:
            out += core::java_float_to_string(*tag.as_float());
            out += 'f';
            return;
        case core::NbtType::Double:
            out += core::java_double_to_string(*tag.as_double());
            out += 'd';
            return;
        case core::NbtType::ByteArray:
            write_array(*tag.as_byte_array(), "[B;", "B", out);
            return;
        case core::NbtType::IntArray:
            write_array(*tag.as_int_array(), "[I;", "", out);
            return;
        case core::NbtType::LongArray:
            write_array(*tag.as_long_array(), "[L;", "L", out);
            return;
        case core::NbtType::String:
            append_quoted(core::java_string_to_string(*tag.as_string()), out);
            return;
        case core::NbtType::List: {
            out += '[';
            bool first = true;
            for (const auto& element : *tag.as_list()) {
                if (!first) out += ',';
                first = false;
                write_tag(element, out);
            }
            out += ']';
            return;
        }
        case core::NbtType::Compound: {
            out += '{';
            bool first = true;
            // One buffer serves all the keys of this compound. It must be cleared for each entry,
            // since the conversion below appends.
            std::string key;
            for (const auto& entry : *tag.as_compound()) {
                if (!first) out += ',';
                first = false;
                key.clear();
                // The key becomes UTF-8 before it is judged. A character outside ASCII then
                // consists of bytes that bare_key refuses, so such a key is quoted. Entries keep
                // the order in which the compound yields them.
                core::append_utf16_as_utf8(key, entry.key.view());
                if (bare_key(key)) {
                    out += key;
                } else {
                    append_quoted(key, out);
                }
                out += ':';
                write_tag(entry.value, out);
            }
            out += '}';
            return;
        }
    }
}

std::string to_snbt(const NbtTag& tag) {
    std::string out;
    write_tag(tag, out);
    return out;
}

}  // namespace velmora::world::snbt_text
