// The one UTF-8 check and decoder against the shared table of cases, with Java as the judge
// of what decoding replaces.
#include "velmora/core/utf8.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "velmora/testing/hex.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/utf8_cases.hpp"

namespace velmora::core {
namespace {

using testing::from_hex_text;
using testing::utf8_cases;

// Writes code points as lower-case hex with single spaces, so U+0041 U+20AC becomes "41 20ac".
// Failures stay readable, and the Java test compares this text directly with the peer's lines, so
// the format must match theirs.
std::string code_points(std::u32string_view text) {
    std::string out;
    for (char32_t c : text)
        out += fmt::format("{}{:x}", out.empty() ? "" : " ", static_cast<std::uint32_t>(c));
    return out;
}

TEST(Utf8, the_check_and_the_decoder_follow_the_table) {
    for (const auto& c : utf8_cases()) {
        SCOPED_TRACE(c.name);
        const std::string bytes = from_hex_text(c.hex);
        EXPECT_EQ(is_valid_utf8(bytes), c.well_formed);
        EXPECT_EQ(code_points(decode_utf8(bytes)), code_points(c.decoded));
        // Well-formed text round-trips through the encoder.
        if (c.well_formed) {
            std::string back;
            for (char32_t ch : decode_utf8(bytes)) append_utf8(back, ch);
            EXPECT_EQ(back, bytes);
        }
    }
}

TEST(Utf8, decoding_replaces_as_java_does) {
    if (!testing::have_program("java")) VELMORA_PEER_MISSING() << "java is not installed";
    std::string input;
    // The bytes travel as hex, so ill-formed sequences and line feeds in a case cannot upset the
    // exchange of one line per case.
    for (const auto& c : utf8_cases()) input += std::string(c.hex) + "\n";
    const auto java = VELMORA_RUN_JAVA("Utf8Peer", {}, input);
    ASSERT_EQ(java.exit_code, 0) << java.err;
    const auto lines = testing::lines_of(java.out);
    // The loop pairs line i with case i, so the counts must agree before anything is indexed.
    ASSERT_EQ(lines.size(), utf8_cases().size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(code_points(decode_utf8(from_hex_text(utf8_cases()[i].hex))), lines[i])
            << utf8_cases()[i].name;
}

TEST(Utf8, a_character_is_found_from_either_end) {
    // "A" is at offset 0, the euro sign at 1 to 3, U+1F600 at 4 to 7 and a stray continuation byte
    // at 8. The `before` calls take the offset just past the character, so 4 finds the euro sign.
    const std::string text = from_hex_text("41 e2 82 ac f0 9f 98 80 80");
    EXPECT_EQ(decode_utf8_at(text, 1).value, U'\u20AC');
    EXPECT_EQ(decode_utf8_at(text, 1).length, 3u);
    EXPECT_EQ(decode_utf8_before(text, 4).value, U'\u20AC');
    EXPECT_EQ(decode_utf8_before(text, 8).value, U'\U0001F600');
    EXPECT_EQ(decode_utf8_before(text, 8).length, 4u);
    // The stray continuation byte at the end ends no sequence: it counts alone.
    EXPECT_FALSE(decode_utf8_before(text, 9).well_formed);
    EXPECT_EQ(decode_utf8_before(text, 9).length, 1u);
    // Offset 3 cuts the euro sign before its last byte, and e2 82 alone is no complete sequence.
    EXPECT_FALSE(decode_utf8_before(text, 3).well_formed);
    EXPECT_EQ(decode_utf8_before(text, 1).value, U'A');
}

}  // namespace
}  // namespace velmora::core
