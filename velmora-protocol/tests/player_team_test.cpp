// The scoreboard team packet.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "body_test_support.hpp"
#include "velmora/protocol/packets/play/player_team.hpp"

namespace velmora::protocol {
namespace {

using namespace test;

// Checks how the team packet is read and written, using bodies built from hex text, then bodies
// that must fail, then random ones. The two constants are joined with a method byte and, where
// needed, parameter bytes. That method byte decides what follows the name: 0 takes parameters and
// members, 2 only parameters, 3 and 4 only members, and 1 and 7 nothing.
constexpr std::string_view team_hex = "04 72 65 64 73";  // "reds"
constexpr std::string_view members_hex = "02 01 61 00";  // "a", ""

TEST(PlayerTeam, golden_bodies) {
    TeamParameters full{tag_hi(), tag_ab(), {}, 9, 3, 4, 0xff};
    // After the two components come an empty third one (00), then 9, 3, a presence byte 01 with
    // colour 4, and ff, in the field order of the struct above.
    const std::string full_hex = join_hex({nbt_hi, nbt_ab, "00 09 03 01 04 ff"});
    struct Case {
        std::string in;
        SetPlayerTeam team;
        std::string out = {};
    } cases[] = {
        {join_hex({team_hex, "00", full_hex, members_hex}), {"reds", 0, full, {"a", ""}}},
        {join_hex({team_hex, "01"}), {"reds", 1, std::nullopt, {}}},
        // A colour presence byte of 5 reads a colour and is written as 1.
        {join_hex({team_hex, "02", nbt_hi, nbt_ab, "00 09 03 05 04 ff"}),
         {"reds", 2, full, {}},
         join_hex({team_hex, "02", full_hex})},
        {join_hex({team_hex, "02 00 00 00 00 00 00 00"}), {"reds", 2, TeamParameters{}, {}}},
        {join_hex({team_hex, "03 00"}), {"reds", 3, std::nullopt, {}}},
        {join_hex({team_hex, "04", members_hex}), {"reds", 4, std::nullopt, {"a", ""}}},
        {join_hex({team_hex, "07"}), {"reds", 7, std::nullopt, {}}},
    };
    for (const auto& c : cases) expect_body(c.in, c.team, c.out);

    // Methods that need parameters get the neutral ones when none are given.
    PacketWriter out;
    // Eight zero bytes follow the method byte: three empty components, two zero numbers, an absent
    // colour, one more zero number and a member count of 0.
    write_body(out, SetPlayerTeam{"reds", 0, std::nullopt, {}});
    EXPECT_EQ(hex(out.bytes()), hex(unhex(join_hex({team_hex, "00 00 00 00 00 00 00 00 00"}))));
}

TEST(PlayerTeam, refusals) {
    // Five members cannot fit in the two bytes left, because even an empty string takes a length
    // byte. Methods 1 and 7 read nothing further, so a trailing 00 is an error and not ignored
    // data.
    struct Case {
        std::string body;
        std::string_view message;
    } cases[] = {
        {join_hex({team_hex, "03 05 01 61"}), "5 elements is more than allowed 2"},
        {join_hex({team_hex, "03 ff ff ff ff 0f"}), "negative count -1"},
        {join_hex({team_hex, "02 00 00 00 00"}), "needed 1 bytes, 0 left"},
        {join_hex({team_hex, "07 00"}),
         "packet 111 (Clientbound) was larger than expected: 1 extra bytes"},
        {join_hex({team_hex, "01 00"}),
         "packet 111 (Clientbound) was larger than expected: 1 extra bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(body_error<SetPlayerTeam>(c.body), c.message) << c.body;

    // A name one unit over the limit.
    PacketWriter w;
    // The writer has to let the overlong name through, or the reader's own limit would not be
    // reached.
    w.write_string(std::string(32768, 'x'));
    w.write_u8(1);
    Bytes body = w.bytes();
    PacketReader in(body);
    auto got = decode_whole_body<SetPlayerTeam>(in);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, "string longer than 32767 chars");
}

TEST(PlayerTeam, random_bodies_fail_or_round_trip) {
    for (int method : {0, 2, 3, 9})
        EXPECT_GT(random_packet_bodies<SetPlayerTeam>(
                      1100 + method, unhex(join_hex({team_hex, fmt::format("{:02x}", method)}))),
                  0)
            << method;
}

}  // namespace
}  // namespace velmora::protocol
