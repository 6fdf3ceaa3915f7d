// The chat picture: sizes, wrapping, bold, shadows and the PNG file's structure.
#include <gtest/gtest.h>

#include <zlib.h>

#include <set>

#include "velmora/server/chat_image/chat_picture.hpp"
#include "velmora/server/chat_image/png_encoder.hpp"

namespace velmora::server::chat_image {
namespace {

// Pins down how chat lines become rows, pixels and a PNG file. Each test owns one of these
// fixtures, so the font and the glyph cache are shared by the layout, the drawing and the test's
// own glyph lookups. Lines go through lay_out, which gives positioned characters, and then
// draw_rows, which gives the RGBA canvas. Expected sizes and pixels are worked out from glyph
// advances and ink points, and the last test takes the encoded file apart by hand and inflates it.
struct Drawing {
    ChatFont font = ChatFont::load();
    GlyphCache cache;

    Canvas draw(const std::vector<ChatLine>& lines) {
        return draw_rows(lay_out(lines, font, cache), font, cache);
    }
    std::vector<PictureRow> rows(const std::vector<ChatLine>& lines) {
        return lay_out(lines, font, cache);
    }
};

ChatLine plain(std::string text, std::uint32_t colour = 0xFFFFFF) {
    return {{std::move(text), colour, false}};
}

// Packs the four RGBA bytes as 0xAARRGGBB, so an opaque pixel of colour 0xFF5555 reads as
// 0xFFFF5555 and an untouched one as 0. The caller keeps x and y inside the canvas, as nothing is
// checked here.
std::uint32_t pixel(const Canvas& canvas, std::uint32_t x, std::uint32_t y) {
    const auto* p = canvas.rgba.data() + 4 * (static_cast<std::size_t>(y) * canvas.width + x);
    return static_cast<std::uint32_t>(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2];
}

TEST(ChatPicture, SizesFollowTheRows) {
    Drawing d;
    struct Case {
        std::string name;
        std::vector<ChatLine> lines;
        std::uint32_t height;
        bool empty;
    };
    // A row is 24 pixels high and the picture adds 8: 3 rows give 80, 1 gives 32 and 21 give 512.
    // Lines with nothing to draw, even one without any parts, still take a row each.
    const std::vector<Case> cases = {
        {"no drawable characters", {plain(""), plain("\t\n\x7f"), {}}, 24 * 3 + 8, true},
        {"one line", {plain("Hello")}, 32, false},
        {"21 lines", std::vector<ChatLine>(21, plain("Hello")), 512, false},
    };
    for (const auto& c : cases) {
        const auto canvas = d.draw(c.lines);
        EXPECT_EQ(canvas.height, c.height) << c.name;
        if (c.empty) {
            EXPECT_EQ(canvas.width, 9U) << c.name;
            EXPECT_TRUE(std::all_of(canvas.rgba.begin(), canvas.rgba.end(), [](auto b) {
                return b == 0;
            })) << c.name;
        }
    }
    // The width is the widest row's right end (last pen position + advance + 4) plus 8.
    const auto rows = d.rows({plain("Hello")});
    const auto& last = rows[0].back();
    EXPECT_EQ(d.draw({plain("Hello")}).width,
              static_cast<std::uint32_t>(last.x + d.cache.glyph(d.font, U'o').advance + 12));
}

TEST(ChatPicture, LongLinesWrapAfterTheirLastSpaceAndLongWordsBetweenCharacters) {
    Drawing d;
    std::string words;
    for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
    const auto rows = d.rows({plain(words)});
    ASSERT_GE(rows.size(), 2U);
    // The last row is left out because it ends where the text ends, not at a wrap.
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        EXPECT_EQ(rows[i].back().character, U' ') << "the space ends row " << i;
        EXPECT_LE(rows[i].back().x, widest_row);
        EXPECT_EQ(rows[i + 1].front().x, 0);
        EXPECT_EQ(rows[i + 1].front().character, U'w');
    }
    std::size_t glyphs = 0;
    for (const auto& row : rows) glyphs += row.size();
    // The text is plain ASCII, so its byte count is also its character count; the spaces at the
    // wraps are counted too.
    EXPECT_EQ(glyphs, words.size()) << "nothing is lost at a wrap";

    const auto word = d.rows({plain(std::string(200, 'm'))});
    ASSERT_GE(word.size(), 2U);
    const int m = d.cache.glyph(d.font, U'm').advance;
    // With n characters in the row, the last one starts at (n - 1) * m, which may not pass the
    // widest row. Together the two checks allow the row to end at most one character short of the
    // limit or just across it.
    EXPECT_GT(static_cast<int>(word[0].size()) * m + m, widest_row);
    EXPECT_LE(static_cast<int>(word[0].size() - 1) * m, widest_row);
}

TEST(ChatPicture, BoldAdvancesTwoMoreAndDrawsEveryInkPixelTwice) {
    Drawing d;
    const auto plain_rows = d.rows({plain("AB")});
    const auto bold_rows = d.rows({{{"AB", 0xFFFFFF, true}}});
    EXPECT_EQ(bold_rows[0][1].x, plain_rows[0][1].x + 2);
    const auto thin = d.draw({plain("A")});
    const auto thick = d.draw({{{"A", 0xFFFFFF, true}}});
    ASSERT_EQ(thin.width, thick.width) << "bold widening is not counted in the width";
    // Columns stop two short of the right edge so that x + 2 stays in the same row; past it, pixel
    // would read the start of the next one.
    for (std::uint32_t y = 0; y < thin.height; ++y)
        for (std::uint32_t x = 0; x + 2 < thin.width; ++x)
            if (pixel(thin, x, y) == 0xFFFFFFFF) {
                EXPECT_EQ(pixel(thick, x, y), 0xFFFFFFFF);
                EXPECT_EQ(pixel(thick, x + 2, y), 0xFFFFFFFF);
            }
}

TEST(ChatPicture, EveryInkPixelCastsAQuarterBrightShadowTwoRightTwoDown) {
    Drawing d;
    const auto canvas = d.draw({plain("W", 0xFF5555)});
    const auto& glyph = d.cache.glyph(d.font, U'W');
    ASSERT_FALSE(glyph.pixels.empty());
    std::set<std::pair<int, int>> ink;
    // Glyph points are relative to the character, and the picture's margin puts the first
    // character 4 pixels in and 4 down.
    for (const auto& [gx, gy] : glyph.pixels) ink.emplace(gx + 4, gy + 4);
    for (const auto& [x, y] : ink) {
        EXPECT_EQ(pixel(canvas, x, y), 0xFFFF5555U);
        // Ink covers shadow, so a shadow pixel that falls on another ink pixel shows the full
        // colour and is left out here.
        if (!ink.contains({x + 2, y + 2})) {
            // Each colour channel is divided by 4 and rounded down, while alpha stays full: 0xFF
            // (255) becomes 63 = 0x3F, and 0x55 (85) becomes 21 = 0x15.
            EXPECT_EQ(pixel(canvas, x + 2, y + 2), 0xFF3F1515U);
        }
    }
    std::size_t coloured = 0;
    // Starting at byte 3 and stepping by 4 visits the alpha bytes alone, so a pixel counts as
    // drawn whatever its colour.
    for (std::size_t i = 3; i < canvas.rgba.size(); i += 4) coloured += canvas.rgba[i] != 0;
    // A set merges the places where ink and shadow overlap, so each drawn pixel is counted once.
    std::set<std::pair<int, int>> all = ink;
    for (const auto& [x, y] : ink) all.emplace(x + 2, y + 2);
    EXPECT_EQ(coloured, all.size()) << "nothing but ink and shadow is drawn";
}

TEST(ChatPicture, MissingCharactersAndControlCharacters) {
    Drawing d;
    // U+4E00 is a kanji the built-in part of the font leaves out: glyph 0 stands in.
    const auto& missing = d.cache.glyph(d.font, U'\u4E00');
    // Both references are held across further glyph calls, so the test relies on the cache leaving
    // earlier glyphs in place.
    const auto& other = d.cache.glyph(d.font, U'\U0001F600');
    EXPECT_EQ(missing.advance, other.advance);
    EXPECT_EQ(missing.pixels, other.pixels);
    EXPECT_FALSE(missing.pixels.empty()) << "the missing-glyph box is drawn";
    const auto rows = d.rows({plain("a\tb\nc")});
    // The tab and the newline are dropped without a gap or a new row: a, b and c remain, and b
    // starts right at the advance of a.
    ASSERT_EQ(rows[0].size(), 3U);
    EXPECT_EQ(rows[0][1].x, d.cache.glyph(d.font, U'a').advance);
    EXPECT_TRUE(d.cache.glyph(d.font, U' ').pixels.empty());
}

TEST(ChatPicture, ThePngHoldsOnlyItsThreeChunksAndDecodesToTheCanvas) {
    Drawing d;
    const std::vector<ChatLine> lines = {plain("<Alex> "),
                                         {{"Hi ", 0xFF5555, false}, {"there", 0x55FF55, true}}};
    const auto png = render_chat_png(lines, d.font, d.cache);
    ASSERT_TRUE(png);
    EXPECT_EQ(render_chat_png(lines, d.font, d.cache), png) << "the same lines give the same file";
    const auto canvas = d.draw(lines);
    ASSERT_GT(png->size(), 8U);
    std::vector<std::string> chunks;
    std::vector<std::uint8_t> idat;
    // The walk starts after the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the
    // data and a 4-byte checksum, so the next one lies 12 + length bytes on.
    for (std::size_t at = 8; at + 12 <= png->size();) {
        const std::uint32_t length =
            (*png)[at] << 24 | (*png)[at + 1] << 16 | (*png)[at + 2] << 8 | (*png)[at + 3];
        chunks.emplace_back(png->begin() + static_cast<long>(at) + 4,
                            png->begin() + static_cast<long>(at) + 8);
        if (chunks.back() == "IHDR") {
            const auto* h = png->data() + at + 8;
            EXPECT_EQ(static_cast<std::uint32_t>(h[0] << 24 | h[1] << 16 | h[2] << 8 | h[3]),
                      canvas.width);
            EXPECT_EQ(static_cast<std::uint32_t>(h[4] << 24 | h[5] << 16 | h[6] << 8 | h[7]),
                      canvas.height);
            // After width and height come bit depth 8, colour type 6 (RGB with alpha), then zeros
            // for compression, filter method and no interlacing.
            EXPECT_EQ(std::vector<std::uint8_t>(h + 8, h + 13),
                      (std::vector<std::uint8_t>{8, 6, 0, 0, 0}));
        }
        if (chunks.back() == "IDAT")
            idat.insert(idat.end(), png->begin() + static_cast<long>(at) + 8,
                        png->begin() + static_cast<long>(at) + 8 + length);
        at += 12 + length;
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // Each row is one filter byte followed by 4 bytes per pixel, so a canvas 9 wide and 80 high
    // inflates to 37 * 80 = 2960 bytes.
    uLongf size = (canvas.width * 4 + 1) * canvas.height;
    std::vector<std::uint8_t> raw(size);
    ASSERT_EQ(uncompress(raw.data(), &size, idat.data(), static_cast<uLong>(idat.size())), Z_OK);
    // uncompress overwrites size with the number of bytes it produced, so this catches pixel data
    // that is too short.
    EXPECT_EQ(size, raw.size());
    std::set<int> filters;
    // The first byte of each row names its filter; PNG defines types 0 to 4.
    for (std::uint32_t y = 0; y < canvas.height; ++y)
        filters.insert(raw[y * (canvas.width * 4 + 1)]);
    EXPECT_TRUE(
        std::all_of(filters.begin(), filters.end(), [](int f) { return f >= 0 && f <= 4; }));
    EXPECT_GT(filters.size(), 1U) << "rows choose their filters";
}

}  // namespace
}  // namespace velmora::server::chat_image
