// The section batch, world border, view distance, spawn and time packets.
#include <gtest/gtest.h>

#include "body_test_support.hpp"
#include "velmora/protocol/packets/play/world_view.hpp"

namespace velmora::protocol {
namespace {

using namespace test;

// From the top bit down, the layout is x in 22 bits, z in 22 and y in 20. For {-1, -4, 2}, x fills
// the top 22 bits with ones, z adds 2 << 20 and y ends in FFFFC. The rows with the largest and
// smallest values check the sign bit of every field.
TEST(SectionPosition, packs_and_sign_extends_each_field) {
    struct Case {
        SectionPosition pos;
        std::uint64_t packed;
    } cases[] = {
        {{-1, -4, 2}, 0xFFFFFC00002FFFFCull},
        {{0, 0, 0}, 0},
        {{2097151, 524287, 2097151}, 0x7FFFFDFFFFF7FFFFull},
        {{-2097152, -524288, -2097152}, 0x8000020000080000ull},
        {{1, -1, -1}, 0x000007FFFFFFFFFFull},
    };
    for (const auto& c : cases) {
        // The comparison is unsigned because several expected values have the top bit set.
        EXPECT_EQ(static_cast<std::uint64_t>(pack_section_position(c.pos)), c.packed);
        EXPECT_EQ(unpack_section_position(static_cast<std::int64_t>(c.packed)), c.pos);
    }
    // Bits beyond each field's width are dropped on writing.
    EXPECT_EQ(unpack_section_position(pack_section_position({0x400001, 0x100002, -0x400001})),
              (SectionPosition{1, 2, -1}));
}

TEST(WorldView, golden_bodies) {
    expect_body("ff ff fc 00 00 2f ff fc 00", SectionBlocksUpdate{{-1, -4, 2}, {}});
    // After the zero position comes the count 02, then the entries as variable-length 64-bit
    // values: 1 takes one byte and -1 takes ten.
    expect_body("00 00 00 00 00 00 00 00 02 01 ff ff ff ff ff ff ff ff ff 01",
                SectionBlocksUpdate{{}, {1, -1}});
    expect_body("3f f0 00 00 00 00 00 00 c0 00 00 00 00 00 00 00", SetBorderCenter{1.0, -2.0});
    expect_body("3f f0 00 00 00 00 00 00 40 00 00 00 00 00 00 00 00",
                SetBorderLerpSize{1.0, 2.0, 0});
    expect_body("40 00 00 00 00 00 00 00", SetBorderSize{2.0});
    expect_body("0f", SetBorderWarningDelay{{15}});
    expect_body("05", SetBorderWarningDistance{{5}});
    expect_body("0c", SetRenderDistance{{12}});
    expect_body("08", SetSimulationDistance{{8}});
    // The block position packs differently from a section: x sits above bit 38, z above bit 12 and
    // y in the low 12 bits, so {1, 2, 3} gives 0x4000003002. The name gains its namespace on
    // writing and grows from 9 to 19 bytes (13).
    expect_body("09 6f 76 65 72 77 6f 72 6c 64 00 00 00 40 00 00 30 02 43 34 00 00 00 00 00 00",
                SetDefaultSpawnPosition{{Identifier("minecraft:overworld"), {1, 2, 3}}, 180.0f, 0},
                "13 6d 69 6e 65 63 72 61 66 74 3a 6f 76 65 72 77 6f 72 6c 64 "
                "00 00 00 40 00 00 30 02 43 34 00 00 00 00 00 00");
    expect_body("00 00 00 00 00 00 00 18 00", SetTime{24, {}});
    // One entry follows the time: key 3, then e8 07, which is 104 + 7 * 128 = 1000, then two
    // floats.
    expect_body("ff ff ff ff ff ff ff ff 01 03 e8 07 3f 80 00 00 00 00 00 00",
                SetTime{-1, {{3, 1000, 1.0f, 0.0f}}});
}

TEST(WorldView, refusals) {
    // The claimed count of 5 is refused before any element is read, so a huge count cannot lead to
    // a huge allocation.
    EXPECT_EQ(body_error<SectionBlocksUpdate>("00 00 00 00 00 00 00 00 05 01 02"),
              "5 elements is more than allowed 3");
    EXPECT_EQ(body_error<SetTime>("00 00 00 00 00 00 00 18 ff ff ff ff 0f"), "negative count -1");
    EXPECT_EQ(body_error<SetDefaultSpawnPosition>("01 41 00 00 00 00 00 00 00 00"),
              "invalid resource identifier");
    // Sixteen zero bytes fill the two doubles exactly, leaving nothing for the duration.
    EXPECT_EQ(body_error<SetBorderLerpSize>(hex(Bytes(16, 0))), "needed 1 bytes, 0 left");
}

TEST(WorldView, random_bodies_fail_or_round_trip) {
    EXPECT_GT(random_packet_bodies<SectionBlocksUpdate>(86), 0);
    EXPECT_GT(random_packet_bodies<SetBorderCenter>(90), 0);
    EXPECT_GT(random_packet_bodies<SetBorderLerpSize>(91), 0);
    // 01 61 is the valid one-letter name "a", without which most random bodies would stop at the
    // identifier check.
    EXPECT_GT(random_packet_bodies<SetDefaultSpawnPosition>(99, unhex("01 61")), 0);
    EXPECT_GT(random_packet_bodies<SetTime>(115), 0);
}

}  // namespace
}  // namespace velmora::protocol
