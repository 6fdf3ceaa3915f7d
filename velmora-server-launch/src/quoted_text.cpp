// Escapes quotes, backslashes, the usual control escapes, and any other control or
// invisible formatting character as \u{hex}. Bytes that are not UTF-8 are shown the same way
// as the replacement character, so the result is always valid UTF-8.
#include "velmora/server_launch/quoted_text.hpp"
#include "velmora/core/utf8.hpp"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

namespace velmora::server_launch {

namespace {

// Decodes one UTF-8 sequence at `i`; a malformed one counts as U+FFFD over one byte.
char32_t decode(std::string_view text, std::size_t& i) {
    const core::Utf8Char c = core::decode_utf8_at(text, i);
    i += c.well_formed ? c.length : 1;
    return c.value;
}

// Controls, format characters (bidirectional controls among them), separators other than
// the plain space, surrogates, private-use characters and noncharacters: everything that
// prints as nothing or as something it is not.
bool is_invisible(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0)) return true;
    switch (cp) {
        case 0xAD:
        case 0x61C:
        case 0x6DD:
        case 0x70F:
        case 0x8E2:
        case 0x1680:
        case 0x180E:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case 0xFEFF:
        case 0x110BD:
        case 0x110CD:
        case 0xE0001:
            return true;
        default:
            break;
    }
    constexpr std::pair<char32_t, char32_t> ranges[] = {
        {0x600, 0x605},     {0x890, 0x891},     {0x2000, 0x200F},     {0x2028, 0x202E},
        {0x2060, 0x206F},   {0xD800, 0xDFFF},   {0xE000, 0xF8FF},     {0xFDD0, 0xFDEF},
        {0xFFF9, 0xFFFB},   {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},   {0x1D173, 0x1D17A},
        {0xE0020, 0xE007F}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD},
    };
    for (const auto& [first, last] : ranges)
        if (cp >= first && cp <= last) return true;
    return (cp & 0xFFFE) == 0xFFFE;  // U+FFFE, U+FFFF and their copies in every plane
}

}  // namespace

std::string quote_text(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = decode(text, i);
        switch (cp) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case 0:
                out += "\\0";
                continue;
            default:
                break;
        }
        if (is_invisible(cp))
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        else
            core::append_utf8(out, cp);
    }
    out += '"';
    return out;
}

}  // namespace velmora::server_launch
