// Writing follows Properties.store (writeComments and saveConvert) with the entries sorted
// by key and CR LF after every line, so the game reads back exactly what it would have written.
#include "velmora/core/utf8.hpp"
#include "velmora/java_properties/properties.hpp"

namespace velmora::java_properties {
namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

void append_unit_escape(char32_t unit, std::string& out) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex_digits[(unit >> shift) & 0xF]);
}

// A character above U+FFFF escapes as its two surrogate units, as Java's chars would.
void append_char_escape(char32_t c, std::string& out) {
    if (c < 0x10000) {
        append_unit_escape(c, out);
    } else {
        // For U+1F600 the offset is 0xF600: its upper bits, 0x3D, give D83D here, and its low ten
        // bits, 0x200, give DE00 below.
        append_unit_escape(0xD800 + ((c - 0x10000) >> 10), out);
        append_unit_escape(0xDC00 + ((c - 0x10000) & 0x3FF), out);
    }
}

void write_comment(std::string_view comment, std::string& out) {
    const std::u32string chars = core::decode_utf8(comment);
    out.push_back('#');
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        if (c > 0xFF) {
            append_char_escape(c, out);
        } else if (c == U'\r' || c == U'\n') {
            out += "\r\n";
            // CR LF counts as one break. Without the skip, the LF would add an empty comment line.
            if (c == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n') ++i;
            // A following line that already reads as a comment gets no second '#'.
            if (i + 1 == chars.size() || (chars[i + 1] != U'#' && chars[i + 1] != U'!'))
                out.push_back('#');
        } else {
            core::append_utf8(out, c);
        }
    }
    out += "\r\n";
}

void write_escaped(std::string_view text, bool escape_space, bool escape_unicode,
                   std::string& out) {
    const std::u32string chars = core::decode_utf8(text);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        switch (c) {
            case U' ':
                if (i == 0 || escape_space) out.push_back('\\');
                out.push_back(' ');
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\f':
                out += "\\f";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'!':
            case U'#':
            case U':':
            case U'=':
                out.push_back('\\');
                out.push_back(static_cast<char>(c));
                break;
            default:
                // DEL, 0x7F, counts as unprintable here. The control characters with short escapes
                // were handled by the cases above.
                if (escape_unicode && (c < 0x20 || c > 0x7E))
                    append_char_escape(c, out);
                else
                    core::append_utf8(out, c);
        }
    }
}

}  // namespace

// The date line is written even without a comment. The date is copied unescaped, so it must be a
// single line.
std::string Properties::store(std::optional<std::string_view> comment, std::string_view date,
                              bool escape_unicode) const {
    std::string out;
    if (comment) write_comment(*comment, out);
    out.push_back('#');
    out.append(date);
    out += "\r\n";
    for (const auto& [key, value] : sorted_entries()) {
        write_escaped(key, true, escape_unicode, out);
        out.push_back('=');
        write_escaped(value, false, escape_unicode, out);
        out += "\r\n";
    }
    return out;
}

}  // namespace velmora::java_properties
