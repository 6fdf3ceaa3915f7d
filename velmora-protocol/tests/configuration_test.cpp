// Configuration packets and custom payloads: the encode-only enum's ids and bodies, the
// registry data, tags and known packs readers, and the payload limits and channel rules.
#include <gtest/gtest.h>

#include "body_test_support.hpp"
#include "velmora/protocol/packets/configuration.hpp"
#include "velmora/protocol/packets/custom_payload.hpp"

namespace velmora::protocol {
namespace {

using namespace test;
using CB = ClientboundConfigurationPacket;

// Checks the packets of the configuration phase and the custom payloads that go with them.
// Clientbound packets are built in memory and encoded with their id in front, while the readers
// for tags, registry data and known packs start at the body, after the id. Payload tests look at
// which channels are accepted in which phase and direction, how large a body may be, and what a
// brand body must contain. Bad input is compared with exact error text, and random bodies then
// exercise the readers and writers in pairs.
const UuidBytes uuid_1 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr std::string_view uuid_1_hex = "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f";

TEST(ConfigurationPacket, encodes_each_variant_with_its_id) {
    struct Case {
        CB packet;
        std::string expected;
    };
    // Each expected text starts with the packet id as a VarInt. A custom payload's bytes follow
    // its channel with no length of their own, whereas StoreCookie puts a length before its data,
    // so {9} becomes 01 09. Port 25565 is the VarInt dd c7 01. UnknownPacket supplies its own id
    // and raw body, so id 300 with no body is just ac 02.
    const Case cases[] = {
        {{CB::CookieRequest{Identifier("minecraft:k")}}, "00 0b 6d 69 6e 65 63 72 61 66 74 3a 6b"},
        {{CustomPayload{Identifier("minecraft:brand"), {3, 0x61, 0x62, 0x63}}},
         "01 0f 6d 69 6e 65 63 72 61 66 74 3a 62 72 61 6e 64 03 61 62 63"},
        {{CB::Disconnect{tag_hi()}}, join_hex({"02", nbt_hi})},
        {{CB::FinishConfiguration{}}, "03"},
        {{CB::KeepAlive{-2}}, "04 ff ff ff ff ff ff ff fe"},
        {{CB::Ping{258}}, "05 00 00 01 02"},
        {{CB::ResetChat{}}, "06"},
        {{RegistryData{
             Identifier("minecraft:a"),
             {{Identifier("minecraft:b"), std::nullopt}, {Identifier("minecraft:c"), tag_ab()}}}},
         join_hex({"07 0b",
                   "6d 69 6e 65 63 72 61 66 74 3a 61 02 0b 6d 69 6e 65 63 72 61 66 74 3a 62 00",
                   "0b 6d 69 6e 65 63 72 61 66 74 3a 63 01", nbt_ab})},
        {{RemoveResourcePack{}}, "08 00"},
        {{RemoveResourcePack{uuid_1}}, join_hex({"08 01", uuid_1_hex})},
        {{AddResourcePack{uuid_1, "u", "h", true, std::nullopt}},
         join_hex({"09", uuid_1_hex, "01 75 01 68 01 00"})},
        {{StoreCookie{Identifier("minecraft:k"), {9}}},
         "0b 0b 6d 69 6e 65 63 72 61 66 74 3a 6b 01 09"},
        {{ServerTransfer{"h", 25565}}, "0c 01 68 dd c7 01"},
        {{CB::UpdateEnabledFeatures{{Identifier("minecraft:v")}}},
         "0d 01 0b 6d 69 6e 65 63 72 61 66 74 3a 76"},
        {{UpdateTags{}}, "0e 00"},
        {{CB::SelectKnownPacks{{{"minecraft", "core", "26.3"}}}},
         "0f 01 09 6d 69 6e 65 63 72 61 66 74 04 63 6f 72 65 04 32 36 2e 33"},
        {{ServerLinks{{{3, "u"}}}}, "11 01 01 03 01 75"},
        {{CB::ClearDialog{}}, "12"},
        {{CB::ShowDialog{tag_ab()}}, join_hex({"13", nbt_ab})},
        {{CB::CodeOfConduct{"be kind"}}, "14 07 62 65 20 6b 69 6e 64"},
        {{UnknownPacket{10, {1, 2}}}, "0a 01 02"},
        {{UnknownPacket{300, {}}}, "ac 02"},
    };
    // One slot for each alternative of the variant, filled by index as cases run. An alternative
    // added without a case here makes the loop below fail and name its index.
    std::vector<bool> seen(std::variant_size_v<CB::Variant>, false);
    for (const auto& c : cases) {
        seen[c.packet.value.index()] = true;
        EXPECT_EQ(hex(c.packet.encode()), hex(unhex(c.expected)));
        EXPECT_EQ(c.packet.encode()[0], unhex(c.expected)[0]);
    }
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_TRUE(seen[i]) << "no case for alternative " << i;
    // These ids skip one value: SelectKnownPacks is 15 and ServerLinks 17. Id 16 can still be
    // carried by UnknownPacket, which returns the id it was given.
    EXPECT_EQ(CB{ServerLinks{}}.id(), 17);
    EXPECT_EQ(CB{CB::ClearDialog{}}.id(), 18);
    EXPECT_EQ((CB{UnknownPacket{16, {}}}.id()), 16);
}

TEST(ConfigurationPacket, update_tags_decode_with_the_size_check) {
    // One registry "minecraft:it" with one tag "stone" holding two ids, 1 and -1. A negative id is
    // kept as read.
    Bytes one_tag = unhex(
        "01 0c 6d 69 6e 65 63 72 61 66 74 3a 69 74 01 05 73 74 6f 6e 65 02 01 ff ff ff ff 0f");
    PacketReader in(one_tag);
    auto decoded = decode_configuration_update_tags(in);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    const UpdateTags expected{
        {{Identifier("minecraft:it"), {{Identifier("minecraft:stone"), {1, -1}}}}}};
    EXPECT_EQ(std::get<UpdateTags>(decoded->value), expected);
    // The namespace-less tag name comes back in full.
    EXPECT_EQ(hex(CB{expected}.encode()),
              "0e 01 0c 6d 69 6e 65 63 72 61 66 74 3a 69 74 01 0f 6d 69 6e 65 63 72 61 66 74 3a 73 "
              "74 6f 6e 65 02 "
              "01 ff ff ff ff 0f");

    struct Case {
        std::string_view body, error;
    };
    // A count may not exceed what the body could hold: with one byte after it the reported limit
    // is 2. That is why 05 00 fails on the count itself. In the last two cases, three ids are
    // refused at once, but two pass the limit and fail only when the second id is missing. "AB"
    // fails because registry names follow the identifier rules.
    const Case cases[] = {
        {"00", "(decoded)"},
        {"00 00", "packet 14 (Clientbound) was larger than expected: 1 extra bytes"},
        {"05 00", "5 elements is more than allowed 2"},
        {"ff ff ff ff 0f", "negative count -1"},
        {"01 02 41 42 00", "invalid resource identifier"},
        {"01 01 61 01 01 62 03 01", "3 elements is more than allowed 2"},
        {"01 01 61 01 01 62 02 01", "needed 1 bytes, 0 left"},
    };
    for (const auto& c : cases) {
        Bytes body = unhex(c.body);
        PacketReader r(body);
        // The empty body 00 decodes and 00 00 does not: this decoder also demands that nothing is
        // left over, and names the packet in its error.
        auto got = decode_configuration_update_tags(r);
        EXPECT_EQ(got ? std::string("(decoded)") : got.error().message, c.error) << c.body;
    }
}

TEST(ConfigurationPacket, registry_data_and_known_packs) {
    // Presence byte 3 means present; written back as 1.
    Bytes body = unhex(join_hex({"01 61 01 01 62 03", nbt_ab}));
    PacketReader in(body);
    // The reader does not need full names: "a" and "b" gain the minecraft namespace, so the bytes
    // written below are longer than those read.
    auto data = read_registry_data(in);
    ASSERT_TRUE(data.has_value()) << data.error().message;
    EXPECT_TRUE(in.at_end());
    EXPECT_EQ(*data,
              (RegistryData{Identifier("minecraft:a"), {{Identifier("minecraft:b"), tag_ab()}}}));
    PacketWriter out;
    write_registry_data(out, *data);
    EXPECT_EQ(hex(out.bytes()),
              hex(unhex(join_hex({"0b 6d 69 6e 65 63 72 61 66 74 3a 61 01",
                                  "0b 6d 69 6e 65 63 72 61 66 74 3a 62 01", nbt_ab}))));

    struct Case {
        std::string_view body, error;
    };
    // A known pack is three strings. In the second case 12 bytes follow a count of 5, which passes
    // the limit, but they hold two packs and the third finds no data. In the third case 6 bytes
    // follow and the limit is 7, so 9 is refused before any pack is read.
    const Case packs[] = {
        {"01 01 41 01 42 01 43", "(decoded)"},  // plain strings: upper case is fine
        {"05 01 61 01 62 01 63 01 61 01 62 01 63 01", "needed 1 bytes, 0 left"},
        {"09 01 61 01 62 01 63", "9 elements is more than allowed 7"},
        {"01 01 61 01 62 01", "needed 1 bytes, 0 left"},
    };
    for (const auto& c : packs) {
        Bytes b = unhex(c.body);
        PacketReader r(b);
        auto got = read_known_packs(r);
        EXPECT_EQ(got ? std::string("(decoded)") : got.error().message, c.error) << c.body;
    }
    EXPECT_GT(random_bodies(read_registry_data, write_registry_data, 11), 0);
    EXPECT_GT(random_bodies(read_update_tags, encode_update_tags, 12), 0);
    EXPECT_GT(random_bodies(read_known_packs, write_known_packs, 13), 0);
}

TEST(CustomPayload, channel_table) {
    struct Row {
        std::string_view channel;
        bool play_sb, play_cb, config_sb, config_cb;
    };
    // The columns are play serverbound, play clientbound, configuration serverbound and
    // configuration clientbound. Names must match exactly, including case, so a changed letter, an
    // extra letter or an empty name gives zeros throughout.
    const Row rows[] = {
        {"minecraft:brand", 1, 1, 1, 1},
        {"velmora:lod", 1, 1, 0, 1},
        {"velmora:levels", 0, 1, 1, 1},
        {"velmora:mod_list", 0, 0, 1, 0},
        {"velmora:anvil_cost", 0, 1, 0, 0},
        {"velmora:menu_extra", 0, 1, 1, 1},
        {"velmora:passage_sync", 0, 1, 0, 0},
        {"velmora:passage_cross", 1, 0, 0, 0},
        {"velmora:block_registry", 0, 0, 1, 1},
        {"velmora:quiet_commands", 1, 0, 0, 1},
        {"velmora:recipe_content", 0, 1, 0, 0},
        {"velmora:attachment_sync", 0, 1, 0, 0},
        {"velmora:selector_tokens", 0, 1, 0, 0},
        {"velmora:recipe_transfer", 1, 1, 0, 0},
        {"velmora:recipe_book_settings", 1, 1, 0, 1},
        {"velmora:lox", 0, 0, 0, 0},
        {"Velmora:lod", 0, 0, 0, 0},
        {"minecraft:brandx", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
    };
    for (const auto& r : rows) {
        // The second argument is true for play and false for configuration, and the third is true
        // for clientbound. Swapping them would compare a row with the wrong column.
        EXPECT_EQ(classify_custom_channel(r.channel, true, false), r.play_sb) << r.channel;
        EXPECT_EQ(classify_custom_channel(r.channel, true, true), r.play_cb) << r.channel;
        EXPECT_EQ(classify_custom_channel(r.channel, false, false), r.config_sb) << r.channel;
        EXPECT_EQ(classify_custom_channel(r.channel, false, true), r.config_cb) << r.channel;
    }
}

// Builds a body from the channel name and size filler bytes, reads it, and returns the error text
// or "(decoded)". The name is written as a plain string, so invalid names reach the reader. On
// success the payload must have taken every remaining byte, and its size must not count the
// channel name.
std::string payload_result(std::string_view channel, std::size_t size, PacketDirection direction) {
    PacketWriter w;
    w.write_string(channel);
    Bytes body = concat(w.bytes(), Bytes(size, 7));
    PacketReader in(body);
    auto got = read_custom_payload(in, direction);
    if (!got) return got.error().message;
    EXPECT_TRUE(in.at_end());
    EXPECT_EQ(got->data.size(), size);
    return "(decoded)";
}

TEST(CustomPayload, limits_by_direction_and_channel) {
    constexpr auto sb = PacketDirection::Serverbound;
    constexpr auto cb = PacketDirection::Clientbound;
    struct Case {
        std::string_view channel;
        std::size_t size;
        PacketDirection direction;
        std::string_view result;
    };
    // Limits are inclusive: 32767 bytes serverbound and 1048576 clientbound for an ordinary
    // channel. Exceptions depend on channel and direction: velmora:lod goes past both limits,
    // while velmora:passage_cross goes past only the serverbound one. velmora:levels is refused
    // serverbound with an empty payload, so that rule does not depend on size.
    const Case cases[] = {
        {"x:y", 32767, sb, "(decoded)"},
        {"x:y", 32768, sb, "PayloadTooLarge { id: x:y, size: 32768, limit: 32767 }"},
        {"x:y", 1048576, cb, "(decoded)"},
        {"x:y", 1048577, cb, "PayloadTooLarge { id: x:y, size: 1048577, limit: 1048576 }"},
        {"velmora:lod", 40000, sb, "(decoded)"},
        {"velmora:lod", 1048577, cb, "(decoded)"},
        {"velmora:passage_cross", 40000, sb, "(decoded)"},
        {"velmora:passage_cross", 1048577, cb,
         "PayloadTooLarge { id: velmora:passage_cross, size: 1048577, limit: 1048576 }"},
        {"velmora:levels", 0, sb, "velmora:levels is clientbound only in play"},
        {"velmora:levels", 5, cb, "(decoded)"},
        {"Velmora:lod", 0, sb, "invalid resource identifier"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(payload_result(c.channel, c.size, c.direction), c.result) << c.channel;

    Bytes too_big = concat(string_field("x:y"), Bytes(32768, 0));
    PacketReader in(too_big);
    auto err = read_custom_payload(in, sb);
    ASSERT_FALSE(err);
    // The size error also carries its channel, size and limit as a typed detail. The optional is
    // checked with an assertion first because the next check dereferences it.
    ASSERT_TRUE(err.error().detail.has_value());
    EXPECT_EQ(std::get<PayloadTooLarge>(*err.error().detail),
              (PayloadTooLarge{"x:y", 32768, 32767}));
}

TEST(CustomPayload, brand_must_be_one_string) {
    struct Case {
        std::string_view body, result;
    };
    // A brand body must be exactly one string, so both a missing string and a byte after it are
    // errors. The last case carries 03 61, which would be a cut-off string, yet channel a:b
    // decodes because its content is not looked at.
    const Case cases[] = {
        {"05 62 72 61 6e 64 03 61 62 63", "(decoded)"},  // "brand" gains its namespace
        {"05 62 72 61 6e 64 03 61 62 63 00", "brand payload has trailing bytes"},
        {"05 62 72 61 6e 64", "needed 1 bytes, 0 left"},
        {"05 62 72 61 6e 64 05 61", "needed 5 bytes, 1 left"},
        {"03 61 3a 62 03 61", "(decoded)"},  // other channels are opaque
    };
    for (const auto& c : cases) {
        // The brand rule gives the same result in both directions, so each body is read twice,
        // with a fresh reader each time.
        for (auto direction : {PacketDirection::Serverbound, PacketDirection::Clientbound}) {
            Bytes body = unhex(c.body);
            PacketReader in(body);
            auto got = read_custom_payload(in, direction);
            EXPECT_EQ(got ? std::string("(decoded)") : got.error().message, c.result) << c.body;
        }
    }
    Bytes body = unhex("05 62 72 61 6e 64 03 61 62 63");
    PacketReader in(body);
    auto brand = read_custom_payload(in, PacketDirection::Serverbound);
    ASSERT_TRUE(brand);
    EXPECT_EQ(brand->channel.text, "minecraft:brand");
    PacketWriter out;
    write_custom_payload(out, *brand);
    // The payload keeps the string's own length byte, so 03 61 62 63 comes back unchanged. Only
    // the channel grows, from "brand" to its full name.
    EXPECT_EQ(hex(out.bytes()), hex(concat(string_field("minecraft:brand"), unhex("03 61 62 63"))));

    // The prefix fixes an ordinary channel, so the random bytes land in the payload. The lambda is
    // needed because the reader also takes a direction.
    for (auto direction : {PacketDirection::Serverbound, PacketDirection::Clientbound})
        EXPECT_GT(random_bodies(
                      [direction](PacketReader& r) { return read_custom_payload(r, direction); },
                      write_custom_payload, 21, string_field("a:b")),
                  0);
}

}  // namespace
}  // namespace velmora::protocol
