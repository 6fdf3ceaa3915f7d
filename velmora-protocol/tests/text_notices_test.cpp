// The text notice and dialog packets.
#include <gtest/gtest.h>

#include "body_test_support.hpp"
#include "velmora/protocol/packets/play/text_notices.hpp"

namespace velmora::protocol {
namespace {

using namespace test;

TEST(TextNotices, golden_bodies) {
    expect_body(nbt_hi, PlayDisconnect{tag_hi()});
    expect_body(nbt_ab, ActionBarText{tag_ab()});
    expect_body(join_hex({nbt_hi, "02"}), SystemChat{tag_hi(), true}, join_hex({nbt_hi, "01"}));
    expect_body(join_hex({nbt_hi, "00"}), SystemChat{tag_hi(), false});
    expect_body(join_hex({nbt_hi, "00"}), TestInstanceStatus{tag_hi(), std::nullopt});
    expect_body(join_hex({nbt_hi, "01 01 ff ff ff ff 0f 00"}),
                TestInstanceStatus{tag_hi(), Vec3i{1, -1, 0}});
    expect_body("", ClearDialog{});
    expect_body("01", ShowDialog{ShowDialog::Reference{0}});
    expect_body("ac 02", ShowDialog{ShowDialog::Reference{299}});
    expect_body(join_hex({"00", nbt_ab}), ShowDialog{tag_ab()});
    expect_body("00 00", ShowDialog{core::NbtTag()});
}

TEST(TextNotices, refusals) {
    EXPECT_EQ(body_error<ClearDialog>("00"),
              "packet 142 (Clientbound) was larger than expected: 1 extra bytes");
    EXPECT_EQ(body_error<ShowDialog>("00"), "NBT: NBT at byte 0: truncated input");
    EXPECT_EQ(body_error<ShowDialog>("00 63").rfind("NBT: ", 0), 0u);
    EXPECT_EQ(body_error<SystemChat>(nbt_hi), "needed 1 bytes, 0 left");
    EXPECT_EQ(body_error<TestInstanceStatus>(join_hex({nbt_hi, "01 01 02"})),
              "needed 1 bytes, 0 left");
}

TEST(TextNotices, random_bodies_fail_or_round_trip) {
    EXPECT_GT(random_packet_bodies<PlayDisconnect>(32), 0);
    EXPECT_GT(random_packet_bodies<SystemChat>(124), 0);
    EXPECT_GT(random_packet_bodies<TestInstanceStatus>(129), 0);
    EXPECT_GT(random_packet_bodies<ShowDialog>(143), 0);
}

}  // namespace
}  // namespace velmora::protocol
