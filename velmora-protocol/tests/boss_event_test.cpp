// The boss bar packet.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "body_test_support.hpp"
#include "velmora/protocol/packets/play/boss_event.hpp"

namespace velmora::protocol {
namespace {

using namespace test;
namespace Op = boss_event_op;

// Exercises the boss bar packet, whose body is a 16-byte UUID, an operation number and then fields
// that depend on that number. Each of the six operations gets a hand-written body and a seeded
// random run, so a change to one layout does not hide behind another. The UUID is the same
// throughout, which keeps the differences between cases in the bytes after it.
const UuidBytes bar = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr std::string_view bar_hex = "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f";

TEST(BossEvent, golden_bodies) {
    struct Case {
        std::string in;
        BossEventOperation op;
        std::string out = {};
    } cases[] = {
        {join_hex({"00", nbt_hi, "3f 00 00 00 63 01 05"}),
         {Op::Add{tag_hi(), 0.5f, 99, 1, {true, false, true}}}},
        {"01", {Op::Remove{}}},
        {"02 40 00 00 00", {Op::UpdateProgress{2.0f}}},  // above 1, carried
        {join_hex({"03", nbt_ab}), {Op::UpdateName{tag_ab()}}},
        {"03 00", {Op::UpdateName{}}},
        {"04 63 ff ff ff ff 0f", {Op::UpdateStyle{99, -1}}},
        {"05 ff", {Op::UpdateProperties{{true, true, true}}}, "05 07"},
        {"05 00", {Op::UpdateProperties{}}},
    };
    // An empty out means the input bytes should come back unchanged. Only the 05 ff case differs:
    // three flags are kept, so it is written as 07.
    for (const auto& c : cases)
        expect_body(join_hex({bar_hex, c.in}), BossEvent{bar, c.op},
                    c.out.empty() ? "" : join_hex({bar_hex, c.out}));
    // One byte of packet id, then 16 of UUID and one of operation.
    EXPECT_EQ(encode_packet(BossEvent{bar, {Op::Remove{}}}).size(), 1u + 17u);
}

// Compares bytes because a NaN never equals itself, so the value check in expect_body would fail
// even on a perfect round trip.
TEST(BossEvent, a_nan_progress_keeps_its_bits) {
    Bytes body = unhex(join_hex({bar_hex, "02 7f c0 00 01"}));
    PacketReader in(body);
    auto got = decode_whole_body<BossEvent>(in);
    ASSERT_TRUE(got.has_value());
    PacketWriter out;
    write_body(out, *got);
    EXPECT_EQ(hex(out.bytes()), hex(body));
}

TEST(BossEvent, refusals) {
    struct Case {
        std::string body;
        std::string_view message;
    } cases[] = {
        {join_hex({bar_hex, "06"}), "unknown boss event operation 6"},
        {join_hex({bar_hex, "ff ff ff ff 0f"}), "unknown boss event operation -1"},
        {join_hex({bar_hex, "04 01"}), "needed 1 bytes, 0 left"},
        {"00 01", "needed 16 bytes, 2 left"},
        {join_hex({bar_hex, "01 00"}),
         "packet 9 (Clientbound) was larger than expected: 1 extra bytes"},
    };
    // Removal carries no fields, so the 00 after 01 counts as an extra byte rather than being
    // ignored.
    for (const auto& c : cases) EXPECT_EQ(body_error<BossEvent>(c.body), c.message) << c.body;
    EXPECT_EQ(body_error<BossEvent>(join_hex({bar_hex, "03 63"})).rfind("NBT: ", 0), 0u);
}

TEST(BossEvent, random_bodies_fail_or_round_trip) {
    // Fixing the UUID and operation lets each layout be reached on purpose. Removal decodes only
    // when the random tail is empty, about 1 in 65 rounds, so 2000 rounds give roughly 30
    // successes.
    for (int op = 0; op < 6; ++op)
        EXPECT_GT(random_packet_bodies<BossEvent>(
                      900 + op, unhex(join_hex({bar_hex, fmt::format("{:02x}", op)}))),
                  0)
            << op;
}

}  // namespace
}  // namespace velmora::protocol
