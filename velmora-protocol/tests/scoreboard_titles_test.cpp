// The scoreboard objective and title packets.
#include <gtest/gtest.h>

#include "body_test_support.hpp"
#include "velmora/protocol/packets/play/scoreboard_titles.hpp"

namespace velmora::protocol {
namespace {

using namespace test;

// Pins the wire form of the score reset, objective and title packets, then their decode errors,
// then random bodies. Each golden line pairs hex text with a value, and a third argument gives the
// written form where it differs from the input. For objectives the mode byte matters most: 0 and 2
// carry parameters, while 1 and 5 end after it.
TEST(ScoreboardTitles, golden_bodies) {
    expect_body("01 61 00", ResetScore{"a", std::nullopt});
    // A nonzero presence byte such as 7 counts as present, and writing turns it into 01.
    expect_body("01 61 07 01 62", ResetScore{"a", "b"}, "01 61 01 01 62");
    expect_body("ff ff ff ff 0f 01 62", SetDisplayObjective{-1, "b"});

    // On the wire this is the title, 01 for the number, 01 for a format being present, 02 for the
    // fixed kind, and then that kind's own component.
    const ObjectiveParameters params{tag_hi(), 1,
                                     NumberFormat{NumberFormat::Kind::Fixed, tag_ab()}};
    expect_body(join_hex({"01 6f 00", nbt_hi, "01 01 02", nbt_ab}), SetObjective{"o", 0, params});
    expect_body(join_hex({"01 6f 02", nbt_hi, "00 00"}),
                SetObjective{"o", 2, ObjectiveParameters{tag_hi(), 0, std::nullopt}});
    expect_body("01 6f 01", SetObjective{"o", 1, std::nullopt});
    expect_body("01 6f 05", SetObjective{"o", 5, std::nullopt});
    // A mode that needs parameters without any writes the empty ones.
    PacketWriter out;
    write_body(out, SetObjective{"o", 2, std::nullopt});
    EXPECT_EQ(hex(out.bytes()), "01 6f 02 00 00 00");

    expect_body(nbt_hi, SetTitleText{tag_hi()});
    expect_body(nbt_ab, SetSubtitleText{tag_ab()});
    expect_body("00", SetTitleText{});
    // These are plain four-byte big-endian integers, unlike the variable-length -1 of the display
    // slot above, which takes five bytes.
    expect_body("00 00 00 0a ff ff ff ff 00 00 01 00", SetTitlesAnimation{10, -1, 256});
}

TEST(ScoreboardTitles, refusals) {
    // The body gets as far as the format kind: an empty title, 1, a present format, then 3.
    EXPECT_EQ(body_error<SetObjective>("01 6f 00 00 01 01 03"), "unknown number format 3");
    EXPECT_EQ(body_error<SetObjective>("01 6f 01 00"),
              "packet 108 (Clientbound) was larger than expected: 1 extra bytes");
    EXPECT_EQ(body_error<ResetScore>("01 61 01"), "needed 1 bytes, 0 left");
    // Only the start of the message is compared, so the NBT reader's wording after the prefix may
    // change.
    EXPECT_EQ(body_error<SetTitleText>("63").rfind("NBT: ", 0), 0u);
    EXPECT_EQ(body_error<SetTitlesAnimation>("00 00 00 0a 00 00 00 01"), "needed 4 bytes, 0 left");
}

TEST(ScoreboardTitles, random_bodies_fail_or_round_trip) {
    EXPECT_GT(random_packet_bodies<ResetScore>(80), 0);
    EXPECT_GT(random_packet_bodies<SetDisplayObjective>(100), 0);
    // The prefix fixes the name and mode, so random bytes reach both the layout with parameters
    // and the one without.
    for (int mode : {0, 2, 1})
        EXPECT_GT(random_packet_bodies<SetObjective>(
                      1080 + mode, Bytes{0x01, 0x6f, static_cast<std::uint8_t>(mode)}),
                  0)
            << mode;
    EXPECT_GT(random_packet_bodies<SetTitleText>(116), 0);
    EXPECT_GT(random_packet_bodies<SetTitlesAnimation>(117), 0);
}

}  // namespace
}  // namespace velmora::protocol
