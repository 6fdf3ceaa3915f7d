// Laying out and drawing chat lines.
#include "velmora/server/chat_image/chat_picture.hpp"

#include <algorithm>

#include "velmora/core/utf8.hpp"
#include "velmora/server/chat_image/png_encoder.hpp"

namespace velmora::server::chat_image {
namespace {

// Turns chat lines into a PNG in three steps: layout gives each character a pen position and
// splits long lines into rows, drawing sizes a canvas from those rows and paints shadow and face
// pixels, and the encoder packs the result. Layout and drawing read the same glyph cache, so the
// advances used for wrapping belong to the shapes that are painted.
constexpr int margin = 4;
constexpr int bold_offset = 2;
constexpr int shadow_offset = 2;
constexpr std::uint32_t empty_width = 9;

// Control characters are dropped by lay_out, so a newline or tab inside the text adds neither a
// gap nor a row.
bool takes_no_space(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

int advance_of(const PlacedGlyph& placed, const ChatFont& font, GlyphCache& cache) {
    return cache.glyph(font, placed.character).advance + (placed.bold ? bold_offset : 0);
}

}  // namespace

std::vector<PictureRow> lay_out(const std::vector<ChatLine>& lines, const ChatFont& font,
                                GlyphCache& cache) {
    std::vector<PictureRow> rows;
    for (const auto& line : lines) {
        PictureRow row;
        int pen = 0;
        for (const auto& segment : line) {
            for (std::size_t i = 0; i < segment.text.size();) {
                const auto c = core::decode_utf8_at(segment.text, i);
                i += c.length;
                if (takes_no_space(c.value)) continue;
                const int width =
                    cache.glyph(font, c.value).advance + (segment.bold ? bold_offset : 0);
                // A glyph may end exactly at 640: pen 632 and width 8 fit, pen 636 does not. An
                // empty row takes its glyph whatever the width, so no empty row is split off.
                if (pen + width > widest_row && !row.empty()) {
                    // The row ends after its last space; the word after it starts the next.
                    auto space = std::find_if(row.rbegin(), row.rend(),
                                              [](const auto& g) { return g.character == U' '; });
                    // base() of the reverse iterator points just past the space, so the space
                    // stays on the old row. Without a space nothing is carried over and the break
                    // falls between characters.
                    const auto cut = space == row.rend() ? row.end() : space.base();
                    PictureRow rest(cut, row.end());
                    row.erase(cut, row.end());
                    rows.push_back(std::move(row));
                    row = std::move(rest);
                    pen = 0;
                    if (!row.empty()) {
                        const int first = row.front().x;
                        for (auto& g : row) g.x -= first;
                        // The carried word is moved to x 0 and the pen set behind it: a word
                        // starting at 606 with the pen at 636 leaves the pen at 30.
                        pen = row.back().x + advance_of(row.back(), font, cache);
                    }
                }
                row.push_back({c.value, segment.colour, segment.bold, pen});
                pen += width;
            }
        }
        // Runs for an empty line too, which therefore keeps a blank row in the picture.
        rows.push_back(std::move(row));
    }
    return rows;
}

Canvas draw_rows(const std::vector<PictureRow>& rows, const ChatFont& font, GlyphCache& cache) {
    int widest = -1;
    for (const auto& row : rows)
        if (!row.empty())
            widest = std::max(
                widest, row.back().x + cache.glyph(font, row.back().character).advance + margin);
    Canvas canvas;
    // The margin already added to widest holds the 2 pixels of bold and 2 of shadow. A last glyph
    // at x 100 with advance 12 gives 116, then a width of 124.
    canvas.width = widest < 0 ? empty_width : static_cast<std::uint32_t>(widest + 2 * margin);
    canvas.height = static_cast<std::uint32_t>(row_height * rows.size() + 2 * margin);
    canvas.rgba.assign(static_cast<std::size_t>(canvas.width) * canvas.height * 4, 0);
    const auto put = [&](long x, long y, std::uint32_t colour) {
        const long offset = 4 * (y * static_cast<long>(canvas.width) + x);
        // Inside the canvas, and never wrapped round onto the next row.
        if (x < 0 || y < 0 || x >= static_cast<long>(canvas.width) ||
            offset + 4 > static_cast<long>(canvas.rgba.size()))
            return;
        auto* p = canvas.rgba.data() + offset;
        p[0] = static_cast<std::uint8_t>(colour >> 16);
        p[1] = static_cast<std::uint8_t>(colour >> 8);
        p[2] = static_cast<std::uint8_t>(colour);
        p[3] = 255;
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (const auto& placed : rows[i]) {
            const auto& glyph = cache.glyph(font, placed.character);
            // The shadow goes first so that the glyph's own face covers it where they overlap.
            for (const int d : {shadow_offset, 0}) {
                // Each channel is quartered; the mask clears bits shifted in from the channel
                // above it, so 0xFFAA00 gives 0x3F2A00.
                const std::uint32_t colour =
                    d == 0 ? placed.colour : (placed.colour >> 2) & 0x3F3F3F;
                for (const auto& [gx, gy] : glyph.pixels) {
                    const long x = placed.x + margin + d + gx;
                    const long y = static_cast<long>(row_height * i) + margin + d + gy;
                    put(x, y, colour);
                    if (placed.bold) put(x + bold_offset, y, colour);
                }
            }
        }
    }
    return canvas;
}

std::optional<std::vector<std::uint8_t>> render_chat_png(const std::vector<ChatLine>& lines,
                                                         const ChatFont& font, GlyphCache& cache) {
    const auto canvas = draw_rows(lay_out(lines, font, cache), font, cache);
    return encode_png(canvas.width, canvas.height, canvas.rgba);
}

}  // namespace velmora::server::chat_image
