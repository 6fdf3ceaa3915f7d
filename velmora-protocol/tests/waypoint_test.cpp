// The tracked waypoint packet.
#include <gtest/gtest.h>

#include "body_test_support.hpp"
#include "velmora/protocol/packets/play/waypoint.hpp"

namespace velmora::protocol {
namespace {

using namespace test;
namespace wp = waypoint_position;

const UuidBytes uuid_1 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr std::string_view uuid_1_hex = "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f";
constexpr std::string_view style_hex = "03 61 3a 62";  // a:b

// After the operation, a flag byte tells the two kinds of id apart: 00 for a string, non-zero for
// a UUID. The style, an optional colour and a position with its type number follow.
TEST(Waypoint, golden_bodies) {
    const Identifier style("a:b");
    expect_body(join_hex({"00 00 01 78", style_hex, "00 00"}),
                Waypoint{0, std::string("x"), style, std::nullopt, wp::None{}});
    // The flag 05 is accepted as a UUID and written back as 01. The colour travels as three bytes,
    // 0c 22 38, and gets a full alpha byte on reading, giving 0xFF0C2238.
    expect_body(join_hex({"01 05", uuid_1_hex, style_hex, "01 0c 22 38 01 01 ff ff ff ff 0f 02"}),
                Waypoint{1, uuid_1, style, 0xFF0C2238u, wp::Vec3{1, -1, 2}},
                join_hex({"01 01", uuid_1_hex, style_hex, "01 0c 22 38 01 01 ff ff ff ff 0f 02"}));
    // A style without a namespace gets "minecraft:", so the 4-byte star goes back out as 14 bytes
    // (0e).
    expect_body(
        join_hex({"02 00 00 04 73 74 61 72 00 02 05 06"}),
        Waypoint{2, std::string(), Identifier("minecraft:star"), std::nullopt, wp::Chunk{5, 6}},
        join_hex({"02 00 00 0e 6d 69 6e 65 63 72 61 66 74 3a 73 74 61 72 00 02 05 06"}));
    expect_body(join_hex({"00 00 00", style_hex, "00 03 3f 80 00 00"}),
                Waypoint{0, std::string(), style, std::nullopt, wp::Azimuth{1.0f}});
}

// A bad operation is reported at once, although nothing follows it in the body. The colour is read
// byte by byte, so its missing third byte asks for 1 byte, not 3.
TEST(Waypoint, refusals) {
    struct Case {
        std::string body;
        std::string_view message;
    } cases[] = {
        {"03", "waypoint operation 3"},
        {"ff ff ff ff 0f", "waypoint operation -1"},
        {join_hex({"00 00 00", style_hex, "00 04"}), "waypoint type 4"},
        {join_hex({"00 00 00", style_hex, "00 ff ff ff ff 0f"}), "waypoint type -1"},
        {"00 00 00 01 41 00 00", "invalid resource identifier"},
        {join_hex({"00 00 00", style_hex, "01 0c 22"}), "needed 1 bytes, 0 left"},
        {join_hex({"00 01 00 01"}), "needed 16 bytes, 2 left"},
    };
    for (const auto& c : cases) EXPECT_EQ(body_error<Waypoint>(c.body), c.message) << c.body;
}

TEST(Waypoint, random_bodies_fail_or_round_trip) {
    // These bytes spell operation 0, an empty string id and the style a:b, the valid part that
    // random bytes would seldom hit.
    EXPECT_GT(random_packet_bodies<Waypoint>(141, unhex("00 00 00 03 61 3a 62")), 0);
    EXPECT_GT(random_packet_bodies<Waypoint>(142), 0);
}

}  // namespace
}  // namespace velmora::protocol
