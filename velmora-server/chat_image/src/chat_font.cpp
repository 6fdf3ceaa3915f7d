// Parsing the built-in font and rasterising its glyphs with stb_truetype.
#include "velmora/server/chat_image/chat_font.hpp"

#include <cmath>
#include <cstddef>
#include <cstdlib>

#include <stb_truetype.h>

namespace velmora::server::chat_image {

// Turns characters into lists of ink pixels, using font bytes linked into the program. The loader
// parses the bytes and derives the scale; drawing uses both to rasterise a glyph, then cuts its
// grey coverage down to ink or no ink. The cache draws a character the first time it is asked for
// and returns the stored glyph from then on.
extern const unsigned char chat_font_bytes[];
extern const std::size_t chat_font_size;

struct ChatFont::Parsed {
    stbtt_fontinfo info{};
};

ChatFont::ChatFont(ChatFont&&) noexcept = default;
ChatFont& ChatFont::operator=(ChatFont&&) noexcept = default;
ChatFont::~ChatFont() = default;

ChatFont ChatFont::load() {
    ChatFont font;
    font.parsed_ = std::make_unique<Parsed>();
    // stb_truetype keeps a pointer to the bytes, not a copy, so they must outlive the font; a
    // static array does.
    if (stbtt_InitFont(&font.parsed_->info, chat_font_bytes, 0) == 0) std::abort();
    int ascent = 0;
    int descent = 0;
    int gap = 0;
    // The typographic metrics, as the font's OS/2 table gives them.
    if (stbtt_GetFontVMetricsOS2(&font.parsed_->info, &ascent, &descent, &gap) == 0)
        stbtt_GetFontVMetrics(&font.parsed_->info, &ascent, &descent, &gap);
    // descent is negative below the baseline, so 800 and -200 give 1000 units and a scale of about
    // 0.0224.
    font.scale_ = glyph_height_pixels / static_cast<double>(ascent - descent);
    return font;
}

Glyph ChatFont::draw(char32_t character) const {
    auto* info = &parsed_->info;
    const int id = stbtt_FindGlyphIndex(info, static_cast<int>(character));
    Glyph glyph;
    int advance = 0;
    int bearing = 0;
    stbtt_GetGlyphHMetrics(info, id, &advance, &bearing);
    glyph.advance = std::max(1, static_cast<int>(std::lround(advance * scale_)));
    if (stbtt_IsGlyphEmpty(info, id) != 0) return glyph;
    const auto s = static_cast<float>(scale_);
    const auto shift_x = static_cast<float>(origin_x);
    const auto shift_y = static_cast<float>(origin_y - 19.0);
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    stbtt_GetGlyphBitmapBoxSubpixel(info, id, s, s, shift_x, shift_y, &left, &top, &right, &bottom);
    const int width = right - left;
    const int height = bottom - top;
    if (width <= 0 || height <= 0) return glyph;
    std::vector<unsigned char> coverage(static_cast<std::size_t>(width) *
                                        static_cast<std::size_t>(height));
    stbtt_MakeGlyphBitmapSubpixel(info, coverage.data(), width, height, width, s, s, shift_x,
                                  shift_y, id);
    // Only the fraction of origin_y, about 0.73, went to the rasteriser; the whole 19 rows are
    // added here, so a box top of -15 becomes row 4.
    top += 19;
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            // Coverage of at least a half, as 8 bits.
            if (coverage[static_cast<std::size_t>(row * width + col)] < 128) continue;
            const int x = left + col;
            const int y = top + row;
            // Tested before the casts, as an x of -1 would turn into 65535.
            if (x >= 0 && y >= 0 && y < row_height)
                glyph.pixels.emplace_back(static_cast<std::uint16_t>(x),
                                          static_cast<std::uint8_t>(y));
        }
    return glyph;
}

// The reference outlives later insertions, because unordered_map keeps its elements in place on a
// rehash and nothing is erased. The key is the character alone, so one cache must serve one font.
const Glyph& GlyphCache::glyph(const ChatFont& font, char32_t character) {
    auto at = glyphs_.find(character);
    if (at == glyphs_.end()) at = glyphs_.emplace(character, font.draw(character)).first;
    return at->second;
}

}  // namespace velmora::server::chat_image
