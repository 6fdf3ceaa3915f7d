// The entity link, camera, animation and player status packets.
#include <gtest/gtest.h>

#include "body_test_support.hpp"
#include "velmora/protocol/packets/play/entity_links.hpp"

namespace velmora::protocol {
namespace {

using namespace test;

// Pins the wire form of small entity and player packets, then their refusals, then their behaviour
// on random bodies. The golden cases show which integers are VarInts and which are fixed width: -1
// takes five bytes in RemoveEntities but four big-endian bytes in SetEntityLink. The refusal texts
// are exact, so they also fix the order in which a reader checks its count and its elements.
TEST(EntityLinks, golden_bodies) {
    expect_body("ac 02 ff", EntityAnimation{300, 0xff});
    expect_body("00", RemoveEntities{});
    expect_body("03 01 ff ff ff ff 0f 00", RemoveEntities{{1, -1, 0}});
    expect_body("07", SetCamera{{7}});
    expect_body("00 00 00 05 ff ff ff ff", SetEntityLink{5, -1});
    expect_body("3f 00 00 00 1e ff ff ff ff 0f", SetExperience{0.5f, 30, -1});
    expect_body("41 a0 00 00 14 40 a0 00 00", SetHealth{20.0f, 20, 5.0f});
    expect_body("09 00", SetPassengers{9, {}});
    expect_body("09 02 01 02", SetPassengers{9, {1, 2}});
}

TEST(EntityLinks, refusals) {
    // The bound is the bytes left before the count itself.
    EXPECT_EQ(body_error<RemoveEntities>("04 01 02"), "4 elements is more than allowed 3");
    // Three bytes are left before the count, so a count of 3 passes the bound and the read fails
    // later, on the third id.
    EXPECT_EQ(body_error<RemoveEntities>("03 01 02"), "needed 1 bytes, 0 left");
    EXPECT_EQ(body_error<RemoveEntities>("ff ff ff ff 0f"), "negative count -1");
    // The bound is taken after the leading 09, when two bytes are left.
    EXPECT_EQ(body_error<SetPassengers>("09 05 01"), "5 elements is more than allowed 2");
    EXPECT_EQ(body_error<SetEntityLink>("00 00 00 05 ff ff ff"), "needed 4 bytes, 3 left");
    EXPECT_EQ(body_error<SetHealth>("41 a0 00 00 14"), "needed 4 bytes, 0 left");
}

TEST(EntityLinks, random_bodies_fail_or_round_trip) {
    // The result must be above zero, so a run that counts nothing fails as well.
    EXPECT_GT(random_packet_bodies<EntityAnimation>(2), 0);
    EXPECT_GT(random_packet_bodies<RemoveEntities>(78), 0);
    EXPECT_GT(random_packet_bodies<SetEntityLink>(102), 0);
    EXPECT_GT(random_packet_bodies<SetExperience>(105), 0);
    EXPECT_GT(random_packet_bodies<SetHealth>(106), 0);
    EXPECT_GT(random_packet_bodies<SetPassengers>(109), 0);
}

}  // namespace
}  // namespace velmora::protocol
