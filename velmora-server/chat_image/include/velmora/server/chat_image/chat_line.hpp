// A line of game chat as the picture draws it: runs of text, each in one colour, bold or not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::server::chat_image {

struct ChatSegment {
    std::string text;          // UTF-8
    std::uint32_t colour = 0;  // 0xRRGGBB
    bool bold = false;
    friend bool operator==(const ChatSegment&, const ChatSegment&) = default;
};

using ChatLine = std::vector<ChatSegment>;

}  // namespace velmora::server::chat_image
