// The single-block and chunk batching packets.
#include <gtest/gtest.h>

#include "body_test_support.hpp"
#include "velmora/protocol/packets/play/block_state.hpp"

namespace velmora::protocol {
namespace {

using namespace test;

// Pins the wire form of the block and chunk packets by decoding hand-written hex, encoding the
// expected value and comparing the bytes. Refusals then fix the error messages, and seeded random
// bodies check that whatever decodes also re-encodes stably. The two position constants are
// spliced into most of the block bodies, so a change to position packing shows up across these
// tests.
constexpr std::string_view pos_123 = "00 00 00 40 00 00 30 02";  // x 1, y 2, z 3
// A position is one big-endian 64-bit value with x in the top 26 bits, z in the next 26 and y in
// the low 12: 1 << 38 | 3 << 12 | 2 gives 0x4000003002. All bits set means -1 in each signed
// field.
constexpr std::string_view pos_neg = "ff ff ff ff ff ff ff ff";  // x -1, y -1, z -1

TEST(BlockState, golden_bodies) {
    expect_body(join_hex({"ac 02", pos_123, "09"}), BlockDestruction{300, {1, 2, 3}, 9});
    expect_body(join_hex({pos_123, "07 00"}), BlockEntityData{{1, 2, 3}, 7, std::nullopt});
    expect_body(join_hex({pos_123, "07", nbt_ab}), BlockEntityData{{1, 2, 3}, 7, tag_ab()});
    expect_body(join_hex({pos_neg, "ff 80 ff ff ff ff 0f"}),
                BlockEvent{{-1, -1, -1}, 0xff, 0x80, -1});
    expect_body(join_hex({pos_123, "01"}), BlockUpdate{{{1, 2, 3}, 1}});
    expect_body(join_hex({pos_123, "01"}), BlockPositionValue{{{1, 2, 3}, 1}});
    // The two types share one body layout, so only the packet id, 08 or 25, tells them apart on
    // the wire.
    EXPECT_EQ(hex(encode_packet(BlockUpdate{{{1, 2, 3}, 1}})),
              hex(unhex(join_hex({"08", pos_123, "01"}))));
    EXPECT_EQ(hex(encode_packet(BlockPositionValue{{{1, 2, 3}, 1}})),
              hex(unhex(join_hex({"25", pos_123, "01"}))));
    expect_body("05", ChunkBatchFinished{{5}});
    expect_body("", ChunkBatchStart{});
    // The second member, 2, comes first on the wire, and the first member, -1, fills the low four
    // bytes.
    expect_body("00 00 00 02 ff ff ff ff", ForgetChunk{-1, 2});
    expect_body("80 00 00 00 00 00 00 01", ForgetChunk{1, INT32_MIN});
    expect_body(join_hex({pos_123, pos_neg}), TestHighlightPositions{{1, 2, 3}, {-1, -1, -1}});
    // A flag byte of 02 reads as true but is written as 01, hence the separate output hex.
    expect_body(join_hex({"00 00 07 d1", pos_123, "ff ff ff fe 02"}),
                LevelEvent{2001, {1, 2, 3}, -2, true},
                join_hex({"00 00 07 d1", pos_123, "ff ff ff fe 01"}));
}

TEST(BlockState, refusals) {
    EXPECT_EQ(body_error<ChunkBatchStart>("00"),
              "packet 12 (Clientbound) was larger than expected: 1 extra bytes");
    // The error asks for 8 bytes, not 4, because both coordinates are read as one value.
    EXPECT_EQ(body_error<ForgetChunk>("00 00 00 02 ff ff ff"), "needed 8 bytes, 7 left");
    // Only the start of the message is compared, which leaves the NBT reader free to word the
    // rest.
    EXPECT_EQ(body_error<BlockEntityData>(join_hex({pos_123, "07 63"})).rfind("NBT: ", 0), 0u);
    EXPECT_EQ(body_error<LevelEvent>(join_hex({"00 00 07 d1", pos_123, "ff ff ff fe"})),
              "needed 1 bytes, 0 left");
    // The fifth byte still has its continuation bit set, and a VarInt may not run past five bytes.
    EXPECT_EQ(body_error<BlockDestruction>("ff ff ff ff ff 01"), "VarInt too big");
}

TEST(BlockState, random_bodies_fail_or_round_trip) {
    EXPECT_GT(random_packet_bodies<BlockDestruction>(5), 0);
    EXPECT_GT(random_packet_bodies<BlockEntityData>(6), 0);
    EXPECT_GT(random_packet_bodies<BlockEvent>(7), 0);
    EXPECT_GT(random_packet_bodies<BlockUpdate>(8), 0);
    EXPECT_GT(random_packet_bodies<ForgetChunk>(38), 0);
    EXPECT_GT(random_packet_bodies<TestHighlightPositions>(41), 0);
    EXPECT_GT(random_packet_bodies<LevelEvent>(47), 0);
}

}  // namespace
}  // namespace velmora::protocol
