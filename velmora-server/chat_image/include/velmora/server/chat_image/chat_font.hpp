// The font built into the program, parsed once per thread that draws, and its glyphs turned
// into two-level pixel masks once each and kept.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::server::chat_image {

// Pixels for the font's height from descender to ascender.
inline constexpr double glyph_height_pixels = 22.421526;
// Where a glyph's origin sits in its 24-pixel cell.
inline constexpr double origin_x = 0.6547085;
inline constexpr double origin_y = 19.7309418;
inline constexpr int row_height = 24;

struct Glyph {
    // Ink pixels (x from the pen, y from the row's top), in row-major order.
    std::vector<std::pair<std::uint16_t, std::uint8_t>> pixels;
    int advance = 1;
};

class ChatFont {
  public:
    // Parses the stored font; the bytes are part of the program, so a failure is a bug.
    [[nodiscard]] static ChatFont load();
    ChatFont(ChatFont&&) noexcept;
    ChatFont& operator=(ChatFont&&) noexcept;
    ~ChatFont();

    // The drawing of one character; glyph 0 for one the font lacks.
    [[nodiscard]] Glyph draw(char32_t character) const;
    // Pixels per font unit.
    [[nodiscard]] double scale() const { return scale_; }

  private:
    struct Parsed;
    ChatFont() = default;
    std::unique_ptr<Parsed> parsed_;
    double scale_ = 0;
};

// One thread's glyphs, made on first use and never removed.
class GlyphCache {
  public:
    [[nodiscard]] const Glyph& glyph(const ChatFont& font, char32_t character);
    [[nodiscard]] std::size_t size() const { return glyphs_.size(); }

  private:
    std::unordered_map<char32_t, Glyph> glyphs_;
};

}  // namespace velmora::server::chat_image
