// Join and respawn, the small state packets, and positions and placement.
#include <gtest/gtest.h>

#include <cstring>

#include "body_test_support.hpp"
#include "velmora/protocol/packets/play/join.hpp"
#include "velmora/protocol/packets/play/positions.hpp"
#include "velmora/protocol/packets/play/small_state.hpp"

namespace velmora::protocol {
namespace {

using namespace test;

// The first byte is the length, 0x13 = 19. The short spelling below decodes to the same
// identifier, but encoding always writes the namespace, so inputs with the short form need a
// separate expected output.
const std::string mc_overworld =
    "13 6d 69 6e 65 63 72 61 66 74 3a 6f 76 65 72 77 6f 72 6c 64";  // minecraft:overworld
const std::string overworld = "09 6f 76 65 72 77 6f 72 6c 64";      // overworld
// The two halves of each UUID differ, so swapping them would be noticed.
const std::string uuid_a = "00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02";
const std::string uuid_b = "ff ff ff ff ff ff ff ff 80 00 00 00 00 00 00 00";

// Sets only the fields the golden bytes show as non-zero. The previous game mode and the death
// location stay absent.
PlayerSpawnInfo plain_spawn() {
    PlayerSpawnInfo s;
    s.dimension_type = 2;
    s.dimension_name = Identifier("minecraft:overworld");
    s.hashed_seed = -2;
    s.game_mode = 1;
    s.portal_cooldown = 20;
    s.sea_level = 63;
    return s;
}

TEST(JoinAndRespawn, golden_bodies) {
    // The seed -2 as eight big-endian bytes, then game mode 1.
    const std::string spawn_tail = "ff ff ff ff ff ff ff fe 01";
    // No previous mode, no death location: VarInt 0 and byte 0 in their places.
    const std::string plain = join_hex({"02", overworld, spawn_tail, "00 00 00 00 14 3f"});
    const std::string plain_full = join_hex({"02", mc_overworld, spawn_tail, "00 00 00 00 14 3f"});
    // The third argument is the expected encoding where it differs from the input, here because of
    // the expanded dimension name. Respawn adds a single byte after the spawn info.
    expect_body(join_hex({plain, "03"}), Respawn{plain_spawn(), 3}, join_hex({plain_full, "03"}));

    // The previous game mode travels as its value plus one, so mode 0 is written as 01 and 00 is
    // left to mean none.
    PlayerSpawnInfo rich = plain_spawn();
    rich.previous_game_mode = 0;
    rich.debug_world = true;
    rich.death_location = GlobalPos{Identifier("minecraft:overworld"), {1, 2, 3}};
    // Packed position: x=1 (26 bits), z=3 (26 bits), y=2 (12 bits).
    const std::string rich_hex = join_hex({"02", mc_overworld, spawn_tail, "01 05 00 01",
                                           mc_overworld, "00 00 00 40 00 00 30 02", "14 3f"});
    // The input's flag byte 05 reads as true and is written back as 01. In the position, x = 1 is
    // shifted left by 38, z = 3 by 12, and y = 2 fills the low bits, giving 00 00 00 40 00 00 30
    // 02.
    const std::string rich_out = join_hex({"02", mc_overworld, spawn_tail, "01 01 00 01",
                                           mc_overworld, "00 00 00 40 00 00 30 02", "14 3f"});
    expect_body(join_hex({rich_hex, "ff"}), Respawn{rich, 0xff}, join_hex({rich_out, "ff"}));

    PlayLogin login;
    login.entity_id = -1;
    login.hardcore = true;
    login.dimension_names = {Identifier("minecraft:overworld"), Identifier("a:b")};
    login.max_players = 20;
    login.view_distance = 10;
    login.simulation_distance = 8;
    login.show_death_screen = true;
    login.spawn = plain_spawn();
    login.second_trailing_flag = true;
    // The entity id is a fixed four bytes, not a VarInt. The flags 07, 09 and 02 all count as true
    // and come back as 01, and both dimension names are written in full.
    expect_body(
        join_hex({"ff ff ff ff 07 02", overworld, "03 61 3a 62 14 0a 08 00 09 00", plain, "00 02"}),
        login,
        join_hex({"ff ff ff ff 01 02", mc_overworld, "03 61 3a 62 14 0a 08 00 01 00", plain_full,
                  "00 01"}));
    // An empty list is just the count 00. This input is already in the written form, so no
    // separate output is given.
    login.dimension_names.clear();
    expect_body(join_hex({"ff ff ff ff 01 00 14 0a 08 00 01 00", plain_full, "00 01"}), login);

    // The count of 5 is held against the 3 bytes left before it was read, its own byte included.
    // The next case fails because 41 is a capital A, which an identifier may not contain.
    EXPECT_EQ(body_error<PlayLogin>("00 00 00 00 00 05 01 61"),
              "5 elements is more than allowed 3");
    EXPECT_EQ(body_error<PlayLogin>("00 00 00 00 00 01 01 41"), "invalid resource identifier");
    // The spawn info alone lacks the final byte of a respawn. With two bytes added, the first
    // completes the packet and the second is the extra one.
    EXPECT_EQ(body_error<Respawn>(plain), "needed 1 bytes, 0 left");
    EXPECT_EQ(body_error<Respawn>(join_hex({plain, "00 00"})),
              "packet 84 (Clientbound) was larger than expected: 1 extra bytes");
}

TEST(SmallState, golden_bodies) {
    expect_body("", EmptySignal0{});
    expect_body("", EmptySignal51{});
    expect_body("", StartConfiguration{});
    // With an empty body only the id is left: 0x78 is 120.
    EXPECT_EQ(hex(encode_packet(StartConfiguration{})), "78");
    EXPECT_EQ(body_error<EmptySignal51>("00"),
              "packet 51 (Clientbound) was larger than expected: 1 extra bytes");
    expect_body("ac 02", BlockChangedAck{{300}});
    expect_body("02 05", ChangeDifficulty{{2, true}}, "02 01");
    expect_body("07", ClearTitles{true}, "01");
    expect_body("01", OpenBook{{1}});
    expect_body("ff 3f 80 00 00 bf 00 00 00", PlayerAbilities{0xff, 1.0f, -0.5f});
    expect_body(join_hex({"02", uuid_a, uuid_b}),
                PlayerInfoRemove{
                    {{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2},
                     {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 0}}});
    // The count of 3 is accepted, the two UUIDs use up all 32 bytes, and the third read finds
    // nothing.
    EXPECT_EQ(body_error<PlayerInfoRemove>(join_hex({"03", uuid_a, uuid_b})),
              "needed 16 bytes, 0 left");
    expect_body("08", SetHeldSlot{{8}});
    // A VarInt of -1 takes five bytes, while 300 is 44 + 2 * 128, written as ac 02.
    expect_body("ff ff ff ff 0f 00 01 ac 02", FourVarInts123{{-1, 0, 1, 300}});
    expect_body("41 a0 00 00 03", TickingState{20.0f, true}, "41 a0 00 00 01");
    expect_body("00", TickingStep{{0}});
}

TEST(Positions, golden_bodies) {
    // The doubles 1.0, -2.0 and 0.0. The second vector holds a NaN with its lowest bit set, 0.0
    // and -0.0, and the angles are 180.0f, -90.0f and the integer 15.
    const std::string vec_a =
        "3f f0 00 00 00 00 00 00 c0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
    const std::string vec_b =
        "7f f8 00 00 00 00 00 01 00 00 00 00 00 00 00 00 80 00 00 00 00 00 00 00";
    const std::string angles = "43 34 00 00 c2 b4 00 00 00 00 00 0f";
    PlayerPosition pos{300, {1, -2, 0}, {}, 180.0f, -90.0f, 15};
    // Copying the bits keeps the exact NaN pattern. Together with -0.0, which compares equal to
    // 0.0, it shows that raw bits are carried and not merely equal values.
    std::uint64_t nan_bits = 0x7ff8000000000001;
    std::memcpy(&pos.delta.x, &nan_bits, 8);
    pos.delta.z = -0.0;
    // The NaN breaks value equality, so this one compares bytes only.
    PacketWriter out;
    write_body(out, pos);
    // Passing the expected text through unhex and hex gives both sides the same spacing.
    EXPECT_EQ(hex(out.bytes()), hex(unhex(join_hex({"ac 02", vec_a, vec_b, angles}))));
    Bytes body = out.bytes();
    PacketReader in(body);
    auto back = decode_whole_body<PlayerPosition>(in);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::memcmp(&back->delta.x, &nan_bits, 8), 0);
    // Two bytes for the VarInt 300, then two vectors of 24 bytes and 12 bytes of angles and flags.
    EXPECT_EQ(body.size(), 2u + 60u);

    TeleportEntity tp{5, {1, -2, 0}, {}, 180.0f, -90.0f, 15, true};
    expect_body(join_hex({"05", vec_a, hex(Bytes(24, 0)), angles, "09"}), tp,
                join_hex({"05", vec_a, hex(Bytes(24, 0)), angles, "01"}));
    // Everything but the last flag byte is present, so the final read is the one that fails.
    EXPECT_EQ(body_error<TeleportEntity>(join_hex({"05", vec_a, hex(Bytes(24, 0)), angles})),
              "needed 1 bytes, 0 left");

    expect_body("43 34 00 00 05 c2 b4 00 00 00", PlayerRotation{180.0f, true, -90.0f, false},
                "43 34 00 00 01 c2 b4 00 00 00");
    // c8 must come back as 200, so the angle byte is unsigned.
    expect_body("07 c8", RotateHead{{7, 200}});
    expect_body("01 02 ff ff ff ff 0f", TakeItemEntity{{1, 2, -1}});
    // Again a NaN, so the bytes are compared and not the values.
    ProjectilePower power{3, 0};
    std::memcpy(&power.power, &nan_bits, 8);
    PacketWriter pw;
    write_body(pw, power);
    EXPECT_EQ(hex(pw.bytes()), "03 7f f8 00 00 00 00 00 01");
}

TEST(PlayState, random_bodies_fail_or_round_trip) {
    // Fixed heads up to the seed, so the random tails reach the later fields.
    const std::string spawn_head = join_hex({"02", overworld, "00 00 00 00 00 00 00 00"});
    // Login has twelve bytes ahead of its spawn info, with an empty dimension list, whereas a
    // respawn body starts with the spawn info directly. Without a valid dimension name in the
    // head, random bytes would mostly be refused at the identifier.
    EXPECT_GT(random_packet_bodies<PlayLogin>(
                  50, unhex(join_hex({"00 00 00 00 01 00 14 0a 08 00 01 00", spawn_head}))),
              0);
    EXPECT_GT(random_packet_bodies<Respawn>(84, unhex(spawn_head)), 0);
    // These bodies need no fixed head, so they are random from the first byte. Each result must be
    // above 0.
    EXPECT_GT(random_packet_bodies<ClearTitles>(14), 0);
    EXPECT_GT(random_packet_bodies<ChangeDifficulty>(10), 0);
    EXPECT_GT(random_packet_bodies<PlayerAbilities>(65), 0);
    EXPECT_GT(random_packet_bodies<PlayerInfoRemove>(70), 0);
    EXPECT_GT(random_packet_bodies<FourVarInts123>(123), 0);
    EXPECT_GT(random_packet_bodies<TickingState>(130), 0);
    EXPECT_GT(random_packet_bodies<EmptySignal0>(0), 0);
    EXPECT_GT(random_packet_bodies<PlayerPosition>(73), 0);
    EXPECT_GT(random_packet_bodies<PlayerRotation>(74), 0);
    EXPECT_GT(random_packet_bodies<RotateHead>(85), 0);
    EXPECT_GT(random_packet_bodies<TakeItemEntity>(127), 0);
    EXPECT_GT(random_packet_bodies<TeleportEntity>(128), 0);
    EXPECT_GT(random_packet_bodies<ProjectilePower>(138), 0);
}

}  // namespace
}  // namespace velmora::protocol
