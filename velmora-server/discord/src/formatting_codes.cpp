// Reading legacy formatting codes.
#include "velmora/server/discord/formatting_codes.hpp"

#include <algorithm>

#include "velmora/core/utf8.hpp"

namespace velmora::server::discord {
namespace {

// Splits text carrying section-sign codes into segments of one colour and weight.
// parse_formatting_codes adds characters to the last segment, and a known code starts a new one,
// its colour taken from this table by the code's hex digit.
constexpr std::uint32_t code_colours[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xFFAA00, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

}  // namespace

// With "§cHi §lyou", c picks entry 12, 0xFF5555, for "Hi "; l then keeps that colour and makes
// "you" bold.
chat_image::ChatLine parse_formatting_codes(std::string_view text, std::uint32_t default_colour) {
    chat_image::ChatLine line{{{}, default_colour, false}};
    const std::string_view section = "\xC2\xA7";
    std::size_t i = 0;
    while (i < text.size()) {
        if (!text.substr(i).starts_with(section)) {
            const auto c = core::decode_utf8_at(text, i);
            // Malformed bytes become U+FFFD, so the segments hold well-formed UTF-8.
            if (c.well_formed)
                line.back().text.append(text.substr(i, c.length));
            else
                core::append_utf8(line.back().text, U'\uFFFD');
            i += c.length;
            continue;
        }
        i += section.size();
        if (i >= text.size()) break;
        const auto code_char = core::decode_utf8_at(text, i);
        // The character after the sign is consumed even when it is no known code, so both vanish.
        i += code_char.length;
        char32_t code = code_char.value;
        if (code >= U'A' && code <= U'Z') code += U'a' - U'A';
        // A colour code also ends bold.
        if (code >= U'0' && code <= U'9')
            line.push_back({{}, code_colours[code - U'0'], false});
        else if (code >= U'a' && code <= U'f')
            line.push_back({{}, code_colours[10 + (code - U'a')], false});
        else if (code == U'l')
            line.push_back({{}, line.back().colour, true});
        else if (code == U'r')
            line.push_back({{}, default_colour, false});
    }
    // Codes in a row, or one at the very start, leave empty segments behind; empty text leaves an
    // empty line.
    std::erase_if(line, [](const auto& segment) { return segment.text.empty(); });
    return line;
}

}  // namespace velmora::server::discord
