// Housekeeping, score, tab list, server link and game rule packets.
#include <gtest/gtest.h>

#include "body_test_support.hpp"
#include "velmora/protocol/packets/play/housekeeping.hpp"
#include "velmora/protocol/packets/play/scores_and_links.hpp"

namespace velmora::protocol {
namespace {

using namespace test;

// Pins the wire form of housekeeping, score, tab list, link and game rule packets. Each
// expect_body call pairs body bytes with the packet they stand for. A third argument gives the
// encoded bytes where reading accepts a looser form than writing produces. The refusal tests then
// compare exact error messages, and the last block runs random bodies through each packet type.
const UuidBytes uuid_1 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr std::string_view uuid_1_hex = "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f";
const std::string mc_stone =
    "0f 6d 69 6e 65 63 72 61 66 74 3a 73 74 6f 6e 65";  // "minecraft:stone"

TEST(Housekeeping, golden_bodies) {
    expect_body("00", AwardStatistics{});
    // After the count 02 come three varints per entry: 01 02 and ac 02 (44 + 2 * 128 = 300), then
    // 00 00 and the five-byte form of -1.
    expect_body("02 01 02 ac 02 00 00 ff ff ff ff 0f", AwardStatistics{{{1, 2, 300}, {0, 0, -1}}});
    expect_body("05 02 00 01 61", CustomChatCompletions{5, {"", "a"}});
    // A fixed four-byte integer, where a varint would need one byte.
    expect_body("00 00 00 01", PlayPing{1});
    expect_body("ff ff ff ff ff ff ff ff", PingResponse{-1});
    expect_body("00", RemoveResourcePack{});
    expect_body(join_hex({"01", uuid_1_hex}), RemoveResourcePack{uuid_1});
    // Exactly 40 characters, the longest hash accepted; its length prefix is 28 in hex. The
    // refusal test uses 41, prefix 29.
    const std::string hash40(40, 'f');
    // The byte 05 after the hash is a boolean: non-zero reads as true and is written back as 01,
    // hence the separate encoded form. The 01 after it marks the tag as present.
    expect_body(join_hex({uuid_1_hex, "01 75 28", hex(Bytes(hash40.begin(), hash40.end())), "05 01",
                          nbt_hi}),
                AddResourcePack{uuid_1, "u", hash40, true, tag_hi()},
                join_hex({uuid_1_hex, "01 75 28", hex(Bytes(hash40.begin(), hash40.end())), "01 01",
                          nbt_hi}));
    // An identifier without a namespace gains "minecraft:" when read, so the 5-byte "stone" is
    // written back as 15 bytes, prefix 0f.
    expect_body("02 05 73 74 6f 6e 65 03 61 3a 62",
                IdentifierListUpdate{{Identifier("minecraft:stone"), Identifier("a:b")}},
                join_hex({"02", mc_stone, "03 61 3a 62"}));
    expect_body("00", SelectAdvancementsTab{});
    expect_body("01 03 61 3a 62", SelectAdvancementsTab{Identifier("a:b")});
}

TEST(Housekeeping, refusals) {
    EXPECT_EQ(body_error<AddResourcePack>(
                  join_hex({uuid_1_hex, "01 75 29", hex(Bytes(41, 0x66)), "00 00"})),
              "string longer than 40 chars");
    // The count is checked before any element is read. The limit here equals the three bytes left
    // where the count starts, so a claim of 4 is refused at once.
    EXPECT_EQ(body_error<AwardStatistics>("04 01 02"), "4 elements is more than allowed 3");
    // A count of 1 passes that check; the entry then lacks its third varint.
    EXPECT_EQ(body_error<AwardStatistics>("01 01 02"), "needed 1 bytes, 0 left");
    // The bytes 41 42 are "AB", and upper case is not allowed in an identifier.
    EXPECT_EQ(body_error<IdentifierListUpdate>("01 02 41 42"), "invalid resource identifier");
    EXPECT_EQ(body_error<RemoveResourcePack>("01 00"), "needed 16 bytes, 1 left");
    EXPECT_EQ(body_error<PlayPing>("00 00 00 01 00"),
              "packet 62 (Clientbound) was larger than expected: 1 extra bytes");
    // The length 80 80 02 is 2 * 16384 = 32768, one above the limit, and that many bytes do
    // follow, so the limit is what fails rather than missing data.
    EXPECT_EQ(body_error<CustomChatCompletions>("00 01 80 80 02 " + hex(Bytes(32768, 0x61))),
              "string longer than 32767 chars");
}

TEST(ScoresAndLinks, golden_bodies) {
    expect_body("00", GameRuleValues{});
    expect_body("01 05 73 74 6f 6e 65 01 31",
                GameRuleValues{{{Identifier("minecraft:stone"), "1"}}},
                join_hex({"01", mc_stone, "01 31"}));
    expect_body("ff ff ff ff ff ff ff ff", PlayKeepAlive{-1});
    expect_body("01 61 01 62 05 00 00", SetScore{"a", "b", 5, std::nullopt, std::nullopt});
    // The presence byte 09 reads as present and is written as 01. The default NumberFormat is kind
    // 00 and carries no tag, unlike kinds 01 and 02 below.
    expect_body(join_hex({"01 61 01 62 ff ff ff ff 0f 09", nbt_hi, "01 00"}),
                SetScore{"a", "b", -1, tag_hi(), NumberFormat{}},
                join_hex({"01 61 01 62 ff ff ff ff 0f 01", nbt_hi, "01 00"}));
    expect_body(
        join_hex({"01 61 01 62 00 00 01 01", nbt_ab}),
        SetScore{"a", "b", 0, std::nullopt, NumberFormat{NumberFormat::Kind::Styled, tag_ab()}});
    expect_body(
        join_hex({"01 61 01 62 00 00 01 02", nbt_hi}),
        SetScore{"a", "b", 0, std::nullopt, NumberFormat{NumberFormat::Kind::Fixed, tag_hi()}});
    expect_body(join_hex({nbt_hi, nbt_ab}), TabList{tag_hi(), tag_ab()});
    expect_body("00 00", TabList{});
    // The flag in front of each link picks its label: non-zero means a number, here 7, and 00
    // means an inline tag. The first flag is 02 and is written back as 01.
    expect_body(join_hex({"02 02 07 01 75 00", nbt_hi, "00"}),
                ServerLinks{{{7, "u"}, {tag_hi(), ""}}},
                join_hex({"02 01 07 01 75 00", nbt_hi, "00"}));
}

TEST(ScoresAndLinks, refusals_and_random_bodies) {
    // Kinds 0 to 2 are known, so 3 is the first value past the end. The next check covers the
    // other side with -1.
    EXPECT_EQ(body_error<SetScore>("01 61 01 62 00 00 01 03"), "unknown number format 3");
    EXPECT_EQ(body_error<SetScore>("01 61 01 62 00 00 01 ff ff ff ff 0f"),
              "unknown number format -1");
    EXPECT_EQ(body_error<GameRuleValues>("04 01 61"), "4 elements is more than allowed 3");
    // The link's flag 00 asks for a tag. Type 08 is an NBT string, which needs a two-byte length,
    // but one byte remains. The position in the message counts from the start of the tag, not of
    // the body.
    EXPECT_EQ(body_error<ServerLinks>("01 00 08 00"), "NBT: NBT at byte 1: truncated input");
    EXPECT_EQ(body_error<PlayKeepAlive>("00"), "needed 8 bytes, 1 left");

    // Each result must be above zero, so a run that counts nothing fails instead of passing
    // unnoticed.
    EXPECT_GT(random_packet_bodies<AwardStatistics>(1), 0);
    EXPECT_GT(random_packet_bodies<CustomChatCompletions>(2), 0);
    EXPECT_GT(random_packet_bodies<PlayPing>(3), 0);
    EXPECT_GT(random_packet_bodies<PingResponse>(4), 0);
    EXPECT_GT(random_packet_bodies<RemoveResourcePack>(5), 0);
    EXPECT_GT(random_packet_bodies<AddResourcePack>(6, unhex(join_hex({uuid_1_hex, "00"}))), 0);
    EXPECT_GT(random_packet_bodies<IdentifierListUpdate>(7), 0);
    EXPECT_GT(random_packet_bodies<SelectAdvancementsTab>(8), 0);
    EXPECT_GT(random_packet_bodies<GameRuleValues>(9), 0);
    EXPECT_GT(random_packet_bodies<PlayKeepAlive>(10), 0);
    // The second argument is a valid start of the body: "a", "b" and the number 0. What remains
    // after it are the two optional parts.
    EXPECT_GT(random_packet_bodies<SetScore>(11, unhex("01 61 01 62 00")), 0);
    EXPECT_GT(random_packet_bodies<TabList>(12), 0);
    EXPECT_GT(random_packet_bodies<ServerLinks>(13), 0);
}

}  // namespace
}  // namespace velmora::protocol
