// The attribute, mob effect and tag packets.
#include <gtest/gtest.h>

#include "body_test_support.hpp"
#include "velmora/protocol/packets/play/attributes_effects.hpp"

namespace velmora::protocol {
namespace {

using namespace test;

// Checks three packets in both directions: hand-written bodies must decode to given values and
// encode back, broken ones must fail with an exact message, and random ones that decode must
// survive a round trip. The shared helpers do the reading and writing, so the tests supply little
// more than hex and expected values. Doubles travel as eight big-endian bytes, spelled once in
// these constants.
constexpr std::string_view one = "3f f0 00 00 00 00 00 00";   // 1.0
constexpr std::string_view half = "3f e0 00 00 00 00 00 00";  // 0.5

TEST(AttributesEffects, golden_bodies) {
    expect_body("07 00", UpdateAttributes{7, {}});
    expect_body(join_hex({"07 01 05", one, "00"}), UpdateAttributes{7, {{5, 1.0, {}}}});
    // The bare name sped is read as minecraft:sped and written in full, so its length byte grows
    // from 04 to 0e and the output needs its own hex.
    expect_body(
        join_hex({"07 02 05", one, "02 04 73 70 65 64", half, "63 03 61 3a 62", one, "00", "06",
                  half, "00"}),
        UpdateAttributes{
            7,
            {{5, 1.0, {{Identifier("minecraft:sped"), 0.5, 99}, {Identifier("a:b"), 1.0, 0}}},
             {6, 0.5, {}}}},
        join_hex({"07 02 05", one, "02 0e 6d 69 6e 65 63 72 61 66 74 3a 73 70 65 64", half,
                  "63 03 61 3a 62", one, "00", "06", half, "00"}));
    // 300 travels as the VarInt ac 02 (0x2c + 2 * 128), while 0xff takes one plain byte.
    expect_body("01 02 03 ac 02 ff", UpdateMobEffect{1, 2, 3, 300, 0xff});
    expect_body("00", PlayUpdateTags{});
    expect_body("01 03 61 3a 62 01 03 63 3a 64 00",
                PlayUpdateTags{{{{Identifier("a:b"), {{Identifier("c:d"), {}}}}}}});
    expect_body("01 03 61 3a 62 01 03 63 3a 64 02 01 ff ff ff ff 0f",
                PlayUpdateTags{{{{Identifier("a:b"), {{Identifier("c:d"), {1, -1}}}}}}});
}

TEST(AttributesEffects, refusals) {
    struct Case {
        std::string body;
        std::string_view message;
    };
    // In the first two rows the allowed count equals the bytes left after the count, here 1.
    for (const auto& c : std::initializer_list<Case>{
             {"07 05 00", "5 elements is more than allowed 1"},
             {join_hex({"07 01 05", one, "09 00"}), "9 elements is more than allowed 1"},
             {join_hex({"07 01 05", one, "01 01 41", one, "00"}), "invalid resource identifier"},
             {join_hex({"07 01 05", one}), "needed 1 bytes, 0 left"},
         })
        EXPECT_EQ(body_error<UpdateAttributes>(c.body), c.message) << c.body;
    EXPECT_EQ(body_error<UpdateMobEffect>("01 02 03 04"), "needed 1 bytes, 0 left");
    // The tag count is checked before any tag is read.
    EXPECT_EQ(body_error<PlayUpdateTags>("01 03 61 3a 62 09 03 63 3a 64 00"),
              "9 elements is more than allowed 5");
}

TEST(AttributesEffects, random_bodies_fail_or_round_trip) {
    EXPECT_GT(random_packet_bodies<UpdateAttributes>(134), 0);
    // The prefix spells one attribute up to its value, so the random bytes start at the modifier
    // count.
    EXPECT_GT(random_packet_bodies<UpdateAttributes>(1340, unhex(join_hex({"07 01 05", one}))), 0);
    EXPECT_GT(random_packet_bodies<UpdateMobEffect>(135), 0);
    EXPECT_GT(random_packet_bodies<PlayUpdateTags>(137), 0);
}

}  // namespace
}  // namespace velmora::protocol
