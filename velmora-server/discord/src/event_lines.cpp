// Turning events into chat lines.
#include "velmora/server/discord/event_lines.hpp"

#include <fmt/format.h>

#include "velmora/server/discord/formatting_codes.hpp"

namespace velmora::server::discord {
namespace {

// Turns a logged event into a coloured chat line, and a line back into plain text. event_line
// reads its fields through text_member, which gives nothing for an event that is no object or a
// field that is absent or not a string, and then picks wording and colour by type.
std::optional<std::string> text_member(const Event& event, const char* name) {
    if (!event.is_object()) return std::nullopt;
    const auto at = event.find(name);
    if (at == event.end() || !at->is_string()) return std::nullopt;
    return at->get<std::string>();
}

}  // namespace

std::optional<chat_image::ChatLine> event_line(const Event& event) {
    const auto name = text_member(event, "name");
    const auto type = text_member(event, "type");
    // Name and type are needed for every kind of event; a missing message just counts as empty.
    if (!name || !type) return std::nullopt;
    const auto message = text_member(event, "message").value_or("");
    if (*type == "chat") {
        // The name is a segment of its own and isn't parsed, so codes inside it stay as text.
        chat_image::ChatLine line{{fmt::format("<{}> ", *name), white, false}};
        for (auto& segment : parse_formatting_codes(message, white))
            line.push_back(std::move(segment));
        return line;
    }
    if (*type == "join") return chat_image::ChatLine{{*name + " joined the game", yellow, false}};
    if (*type == "leave") return chat_image::ChatLine{{*name + " left the game", yellow, false}};
    if (*type == "kick") return chat_image::ChatLine{{*name + " was kicked", yellow, false}};
    if (*type == "death") {
        // The name is added only when the message lacks it: "Alex fell" stays, while "fell"
        // becomes "fell (Alex)".
        if (message.find(*name) != std::string::npos) return parse_formatting_codes(message, white);
        return parse_formatting_codes(fmt::format("{} ({})", message, *name), white);
    }
    if (*type == "announce") return parse_formatting_codes(message, gold);
    return std::nullopt;
}

std::string plain_text(const chat_image::ChatLine& line) {
    std::string out;
    for (const auto& segment : line) out += segment.text;
    return out;
}

}  // namespace velmora::server::discord
