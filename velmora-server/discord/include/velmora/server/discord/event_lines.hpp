// Which events the bridge posts and how each reads as a line of chat.
#pragma once

#include <optional>

#include "velmora/server/chat_image/chat_line.hpp"
#include "velmora/server/event_log.hpp"

namespace velmora::server::discord {

// The line of a chat, join, leave, kick, death or announce event; nothing for an event
// without a name or of another type.
[[nodiscard]] std::optional<chat_image::ChatLine> event_line(const Event& event);

// The line's text without colours.
[[nodiscard]] std::string plain_text(const chat_image::ChatLine& line);

}  // namespace velmora::server::discord
