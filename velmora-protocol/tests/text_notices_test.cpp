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
    // Any non-zero byte such as 02 reads as true, and true is written back as 01, hence the
    // separate expected output.
    expect_body(join_hex({nbt_hi, "02"}), SystemChat{tag_hi(), true}, join_hex({nbt_hi, "01"}));
    expect_body(join_hex({nbt_hi, "00"}), SystemChat{tag_hi(), false});
    expect_body(join_hex({nbt_hi, "00"}), TestInstanceStatus{tag_hi(), std::nullopt});
    // 01 says a position follows. Its coordinates are variable-length integers, so -1 takes the
    // five bytes ff ff ff ff 0f.
    expect_body(join_hex({nbt_hi, "01 01 ff ff ff ff 0f 00"}),
                TestInstanceStatus{tag_hi(), Vec3i{1, -1, 0}});
    expect_body("", ClearDialog{});
    expect_body("01", ShowDialog{ShowDialog::Reference{0}});
    // A reference is written as its id plus one, 0 being kept for an inline dialog: ac 02 is 44 +
    // 2 * 128 = 300, so the id is 299.
    expect_body("ac 02", ShowDialog{ShowDialog::Reference{299}});
    expect_body(join_hex({"00", nbt_ab}), ShowDialog{tag_ab()});
    // The first 00 selects the inline form and the second is the end tag, which reads as an empty
    // tag.
    expect_body("00 00", ShowDialog{core::NbtTag()});
}

TEST(TextNotices, refusals) {
    EXPECT_EQ(body_error<ClearDialog>("00"),
              "packet 142 (Clientbound) was larger than expected: 1 extra bytes");
    EXPECT_EQ(body_error<ShowDialog>("00"), "NBT: NBT at byte 0: truncated input");
    // 63 is no known tag type. Comparing just the prefix leaves the wording of the NBT reader's
    // own message free.
    EXPECT_EQ(body_error<ShowDialog>("00 63").rfind("NBT: ", 0), 0u);
    EXPECT_EQ(body_error<SystemChat>(nbt_hi), "needed 1 bytes, 0 left");
    EXPECT_EQ(body_error<TestInstanceStatus>(join_hex({nbt_hi, "01 01 02"})),
              "needed 1 bytes, 0 left");
}

// Compounds nested `depth` deep, the way a hostile component would come.
Bytes nested_compounds(int depth) {
    Bytes b{0x0a};
    // The root compound has no name and counts as the first level, so the loop starts at 1. Each
    // turn adds a compound named "a"; depth 2 gives 0a 0a 00 01 61 00 00.
    for (int i = 1; i < depth; ++i) b.insert(b.end(), {0x0a, 0x00, 0x01, 0x61});
    b.insert(b.end(), static_cast<std::size_t>(depth), 0x00);
    return b;
}

TEST(TextNotices, a_deeply_nested_component_fails_instead_of_exhausting_the_stack) {
    for (int depth : {100, 100000}) {
        // The added 00 is the chat packet's flag after the component, so the body is complete and
        // the nesting alone can make it fail.
        Bytes body = concat(nested_compounds(depth), Bytes{0x00});
        PacketReader in(body);
        auto got = decode_whole_body<SystemChat>(in);
        if (depth == 100) {
            ASSERT_TRUE(got.has_value()) << got.error().message;
            PacketWriter out;
            write_body(out, *got);
            EXPECT_EQ(hex(out.bytes()), hex(body));
        } else {
            // The failure must be an NBT error returned in the ordinary way, which shows that the
            // depth was refused during decoding.
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().message.rfind("NBT: ", 0), 0u) << got.error().message;
        }
    }
}

TEST(TextNotices, random_bodies_fail_or_round_trip) {
    EXPECT_GT(random_packet_bodies<PlayDisconnect>(32), 0);
    EXPECT_GT(random_packet_bodies<SystemChat>(124), 0);
    EXPECT_GT(random_packet_bodies<TestInstanceStatus>(129), 0);
    EXPECT_GT(random_packet_bodies<ShowDialog>(143), 0);
}

}  // namespace
}  // namespace velmora::protocol
