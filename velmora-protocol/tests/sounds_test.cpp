// The sound playing and stopping packets.
#include <gtest/gtest.h>

#include "body_test_support.hpp"
#include "velmora/protocol/packets/play/sounds.hpp"

namespace velmora::protocol {
namespace {

using namespace test;

// volume 1.0, pitch 0.5, seed -1
constexpr std::string_view tail = "3f 80 00 00 3f 00 00 00 ff ff ff ff ff ff ff ff";
// An inline sound carries its own name and an optional range, here 16.0, instead of an id into a
// registry.
const SoundEvent inline_sound{SoundEvent::Inline{"a:b", 16.0f}};
// Byte by byte: 00 marks an inline sound, 03 61 3a 62 is the length-prefixed name a:b, 01 says a
// range follows, and 41 80 00 00 is 16.0 as a big-endian float.
constexpr std::string_view inline_hex = "00 03 61 3a 62 01 41 80 00 00";

// A registry sound is written as its id plus one, because 0 is taken by the inline form: id 10
// becomes 0b.
TEST(Sounds, golden_bodies) {
    // Source 99 is not checked.
    expect_body(join_hex({"0b 63 07", tail}),
                EntitySound{{SoundEvent::Registry{10}}, 99, 7, 1.0f, 0.5f, -1});
    expect_body(join_hex({inline_hex, "02 07", tail}),
                EntitySound{inline_sound, 2, 7, 1.0f, 0.5f, -1});
    // After the source byte 00, the position is three plain four-byte integers, so INT32_MIN
    // travels as 80 00 00 00.
    expect_body(join_hex({inline_hex, "00 00 00 00 08 ff ff ff ff 80 00 00 00", tail}),
                PositionedSound{inline_sound, 0, {8, -1, INT32_MIN}, 1.0f, 0.5f, -1});

    expect_body("00", StopSound{});
    // Flag bit 0 announces a source and bit 1 a sound name, so 03 is followed by both, source
    // first.
    expect_body("03 0a 03 61 3a 62", StopSound{10, "a:b"});
    expect_body("01 00", StopSound{0, std::nullopt});
    expect_body("02 01 78", StopSound{std::nullopt, "x"});
    // Unknown flag bits are ignored and not written back.
    expect_body("04", StopSound{}, "00");
    // 07 loses its unknown bit 2 and comes back as 03. The empty name still sets bit 1, since a
    // present empty string differs from no name.
    expect_body("07 05 00", StopSound{5, ""}, "03 05 00");
}

TEST(Sounds, refusals) {
    struct Case {
        std::string_view body;
        std::string_view message;
    };
    // StopSound does check its source: 10 passes above, while 11 (0b) and -1 are refused. The last
    // body sets the name flag but ends before the name's length.
    for (auto [body, message] : std::initializer_list<Case>{
             {"01 0b", "invalid sound source"},
             {"01 ff ff ff ff 0f", "invalid sound source"},
             {"03 0b 01 78", "invalid sound source"},
             {"02", "needed 1 bytes, 0 left"},
         })
        EXPECT_EQ(body_error<StopSound>(body), message) << body;
    EXPECT_EQ(body_error<EntitySound>("00 03 61 3a 62 00 00 07"), "needed 4 bytes, 0 left");
    // 01 is registry sound 0, 00 the source and 00 00 00 01 the x coordinate, which leaves two
    // bytes where y needs four.
    EXPECT_EQ(body_error<PositionedSound>("01 00 00 00 00 01 00 00"), "needed 4 bytes, 2 left");
    // The holder's own refusal of an id that can't be written back.
    EXPECT_EQ(body_error<EntitySound>(join_hex({"ff ff ff ff 0f 00 07", tail})),
              "unmapped sound event -2");
}

TEST(Sounds, random_bodies_fail_or_round_trip) {
    EXPECT_GT(random_packet_bodies<EntitySound>(118), 0);
    EXPECT_GT(random_packet_bodies<PositionedSound>(119), 0);
    EXPECT_GT(random_packet_bodies<StopSound>(121), 0);
}

}  // namespace
}  // namespace velmora::protocol
