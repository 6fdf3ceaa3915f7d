// Chat pictures read by programs that know PNG: Debian's pngcheck and npm's pngjs, whose
// decoded pixels must be the canvas drawn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <openssl/sha.h>
#include <nlohmann/json.hpp>

#include "velmora/server/chat_image/chat_picture.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::chat_image {
namespace {

// Checks rendered chat pictures against two outside PNG readers. The test renders sample lines to
// a file and, separately, lays out and draws the same lines to a canvas. pngcheck judges the file,
// and a node script reports its header and a SHA-256 of its decoded pixels, which must match the
// canvas. Both programs have to be present, or the test is skipped.
const std::filesystem::path peers = VELMORA_PNG_NODE_PEERS;

// The result is true on both paths, so the caller skips either way; under CI the failure recorded
// first still makes the test count as failed.
bool peer_missing(const std::string& what) {
    if (std::getenv("CI") != nullptr) {
        ADD_FAILURE() << what << " is missing: scripts/setup installs it";
        return true;
    }
    return true;
}

std::vector<ChatLine> sample_lines() {
    std::vector<ChatLine> lines;
    // Every third line, from i = 0, is bold, so the picture mixes both weights with two-byte UTF-8
    // characters.
    for (int i = 0; i < 20; ++i)
        lines.push_back({{"<Player" + std::to_string(i) + "> ", 0xFFFFFF, false},
                         {"a fairly long chat line that wraps once it passes the widest row of "
                          "text, with some \xC3\xA9 and \xD0\x96 in it",
                          0x55FFFF, i % 3 == 0}});
    lines.push_back({{"(5 more lines skipped)", 0xAAAAAA, false}});
    return lines;
}

TEST(ChatImagePeer, PngcheckAndPngjsReadThePicture) {
    const bool have_pngcheck = velmora::testing::have_program("pngcheck");
    const bool have_pngjs = std::filesystem::exists(peers / "node_modules/pngjs") &&
                            velmora::testing::have_program("node");
    if (!have_pngcheck && peer_missing("pngcheck")) GTEST_SKIP() << "apt-get install pngcheck";
    if (!have_pngjs && peer_missing("pngjs")) GTEST_SKIP() << "npm ci --prefix " << peers.string();
    auto font = ChatFont::load();
    GlyphCache cache;
    const auto lines = sample_lines();
    const auto png = render_chat_png(lines, font, cache);
    ASSERT_TRUE(png);
    const auto canvas = draw_rows(lay_out(lines, font, cache), font, cache);
    velmora::testing::TempDir dir;
    const auto file = dir / "chat.png";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // pngcheck opens the file.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()),
               static_cast<std::streamsize>(png->size()));

    const auto checked = velmora::testing::run_process({"pngcheck", "-v", file.string()});
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    EXPECT_NE(checked.out.find("No errors detected"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("RGB+alpha"), std::string::npos) << checked.out;

    const auto decoded =
        velmora::testing::run_process({"node", (peers / "decode_png.js").string(), file.string()});
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
    const auto answer = nlohmann::json::parse(decoded.out);
    EXPECT_EQ(answer["width"], canvas.width);
    EXPECT_EQ(answer["height"], canvas.height);
    // PNG colour type 6 is RGB with alpha; at 8 bits a sample that is four bytes per pixel, the
    // layout the canvas hash below relies on.
    EXPECT_EQ(answer["colorType"], 6);
    EXPECT_EQ(answer["depth"], 8);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(canvas.rgba.data(), canvas.rgba.size(), digest);
    std::string hex;
    // The leading zero keeps byte 10 as "0a"; a bare "a" would shorten the text and break the
    // match.
    for (auto b : digest) hex += fmt::format("{:02x}", b);
    EXPECT_EQ(answer["sha256"], hex) << "pngjs decodes exactly the pixels drawn";
}

}  // namespace
}  // namespace velmora::server::chat_image
