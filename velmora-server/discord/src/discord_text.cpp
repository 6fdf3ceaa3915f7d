// Escaping and cutting message text.
#include "velmora/server/discord/discord_text.hpp"

#include "velmora/core/utf8.hpp"

namespace velmora::server::discord {
namespace {

// Prepares chat text for a Discord message. escape_for_discord defuses markdown and mentions, and
// truncate_chars cuts to a number of characters; build_message escapes first, so the added
// characters count towards the cut.
constexpr std::string_view markdown_characters = "\\*_~`|>#-[]()";
constexpr std::string_view zero_width_joiner = "\xE2\x80\x8D";

}  // namespace

std::string escape_for_discord(std::string_view text, bool markdown) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (markdown && markdown_characters.find(c) != std::string_view::npos) out += '\\';
        out += c;
        // An invisible joiner splits the mention: "@everyone" reads the same but no longer
        // matches.
        if (c == '@') out += zero_width_joiner;
        if (c == '<' && i + 1 < text.size() &&
            std::string_view("#/:@").find(text[i + 1]) != std::string_view::npos)
            out += zero_width_joiner;
    }
    return out;
}

std::string truncate_chars(std::string_view text, std::size_t max) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Tested before the next character is read, so text of exactly max characters comes back
        // whole. With max 3, "abcd" becomes "abc" and an ellipsis, one character over max.
        if (count == max) return std::string(text.substr(0, i)) + "\xE2\x80\xA6";
        i += core::decode_utf8_at(text, i).length;
        ++count;
    }
    return std::string(text);
}

}  // namespace velmora::server::discord
