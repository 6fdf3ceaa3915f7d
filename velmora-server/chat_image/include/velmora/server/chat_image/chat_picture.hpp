// Chat lines drawn like the game's chat: the font's pixel letters in each run's colour with a
// dark drop shadow, on a transparent background, long lines wrapped at 640 pixels of text.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "velmora/server/chat_image/chat_font.hpp"
#include "velmora/server/chat_image/chat_line.hpp"

namespace velmora::server::chat_image {

inline constexpr int widest_row = 640;

struct PlacedGlyph {
    char32_t character = 0;
    std::uint32_t colour = 0;
    bool bold = false;
    int x = 0;  // the pen position from the text area's left edge
};

using PictureRow = std::vector<PlacedGlyph>;

// The rows of the picture: each line laid out on its own, wrapped after its last space before
// 640 pixels (or between characters in a longer word).
[[nodiscard]] std::vector<PictureRow> lay_out(const std::vector<ChatLine>& lines,
                                              const ChatFont& font, GlyphCache& cache);

struct Canvas {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // width × height × 4, top row first
};

[[nodiscard]] Canvas draw_rows(const std::vector<PictureRow>& rows, const ChatFont& font,
                               GlyphCache& cache);

// The PNG file of the lines; nothing when the encoder fails.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> render_chat_png(
    const std::vector<ChatLine>& lines, const ChatFont& font, GlyphCache& cache);

}  // namespace velmora::server::chat_image
