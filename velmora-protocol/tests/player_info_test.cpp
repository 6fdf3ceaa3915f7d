// Player info update packets: golden bodies, decode errors and memory bounds.
#include "velmora/protocol/packets/player_info.hpp"

#include "packet_test_support.hpp"

namespace velmora::protocol {
namespace {

using namespace test;

const char* const uuid_hex = "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff";
const UuidBytes uuid_a{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                       0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const UuidBytes uuid_b{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

DecodeResult<PlayerInfoUpdate> decode(const Bytes& body) {
    return read_all(body, decode_player_info_update);
}

Bytes encode(const PlayerInfoUpdate& p) {
    PacketWriter w;
    encode_player_info_update(w, p);
    return w.bytes();
}

void expect_golden(const std::string& body_hex, const PlayerInfoUpdate& expected) {
    Bytes body = unhex(body_hex);
    auto got = decode(body);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, expected);
    EXPECT_EQ(hex(encode(expected)), hex(body));
}

TEST(PlayerInfoUpdate, golden_bodies) {
    // No actions: bare UUIDs.
    PlayerInfoEntry bare;
    bare.uuid = uuid_a;
    PlayerInfoEntry bare_b;
    bare_b.uuid = uuid_b;
    expect_golden(
        std::string("00 02 ") + uuid_hex + " 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10",
        PlayerInfoUpdate{0, {bare, bare_b}});

    // Every action, in bit order.
    PlayerInfoEntry full;
    full.uuid = uuid_a;
    full.name = "Steve";
    full.properties = {Property{"textures", "v", "s"}};
    full.chat_session = ChatSessionData{uuid_b, 1000, {0xaa, 0xbb}, {0xcc}};
    full.game_mode = 3;
    full.listed = true;
    full.latency = 300;
    full.display_name = std::optional<TextComponent>(core::NbtTag::of_string("Hi"));
    full.list_order = -1;
    full.show_hat = false;
    expect_golden(
        std::string("ff 01 ") + uuid_hex +
            " 05 53 74 65 76 65 01 08 74 65 78 74 75 72 65 73 01 76 01 01 73"  // name, properties
            " 01 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 00 00 00 00 00 00 03 e8 02 aa bb "
            "01 cc"
            " 03 01 ac 02"         // game mode, listed, latency
            " 01 08 00 02 48 69"   // display name
            " ff ff ff ff 0f 00",  // list order, show hat
        PlayerInfoUpdate{0xff, {full}});

    // Present bits with absent optionals.
    PlayerInfoEntry absent;
    absent.uuid = uuid_a;
    absent.chat_session = std::nullopt;
    absent.display_name = std::optional<TextComponent>();
    expect_golden(std::string("22 01 ") + uuid_hex + " 00 00", PlayerInfoUpdate{0x22, {absent}});

    // A present display name whose NBT type byte is 0 stays the empty value both ways.
    PlayerInfoEntry empty_name;
    empty_name.uuid = uuid_a;
    empty_name.display_name = std::optional<TextComponent>(TextComponent());
    expect_golden(std::string("20 01 ") + uuid_hex + " 01 00",
                  PlayerInfoUpdate{0x20, {empty_name}});

    // Entry count 0 with actions set.
    expect_golden("ff 00", PlayerInfoUpdate{0xff, {}});
}

TEST(PlayerInfoUpdate, booleans_normalise_and_missing_values_encode_neutrally) {
    auto listed = decode(unhex(std::string("08 01 ") + uuid_hex + " 02"));
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->entries[0].listed, std::optional<bool>(true));
    EXPECT_EQ(hex(encode(*listed)), hex(unhex(std::string("08 01 ") + uuid_hex + " 01")));

    // Bits set but values not given: empty name, 0, false, absent.
    PlayerInfoEntry nothing;
    nothing.uuid = uuid_a;
    EXPECT_EQ(hex(encode(PlayerInfoUpdate{0xff, {nothing}})),
              hex(unhex(std::string("ff 01 ") + uuid_hex + " 00 00 00 00 00 00 00 00 00")));
    // Values given without their bit are left out.
    PlayerInfoEntry extra;
    extra.uuid = uuid_a;
    extra.latency = 5;
    EXPECT_EQ(hex(encode(PlayerInfoUpdate{0x04, {extra}})),
              hex(unhex(std::string("04 01 ") + uuid_hex + " 00")));
}

TEST(PlayerInfoUpdate, decode_errors) {
    auto body = [](const std::string& after_uuid, const char* head = "01 01 ") {
        return unhex(std::string(head) + uuid_hex + " " + after_uuid);
    };
    struct Case {
        Bytes body;
        std::string message;
    } cases[] = {
        {concat(unhex(std::string("01 01 ") + uuid_hex),
                concat(string_field(std::string(17, 'n')), unhex("00"))),
         "string longer than 16 chars"},
        {body("01 61 11"), "17 elements is more than allowed 16"},
        {body("01 61 ff ff ff ff 0f"), "negative count -1"},
        {unhex("00 05 00"), "5 elements is more than allowed 1"},
        {unhex("00 ff ff ff ff 0f"), "negative count -1"},
        {unhex("00 01 00 11"), "needed 16 bytes, 2 left"},
        {body("01 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 00 00 00 00 00 00 00 00 82 04",
              "02 01 "),
         "514 elements is more than allowed 512"},
        {body("01 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 00 00 00 00 00 00 00 00 00 81 20",
              "02 01 "),
         "4097 elements is more than allowed 4096"},
        {body("01 0a", "20 01 "), "NBT: NBT at byte 1: truncated input"},
        {body("", "40 01 "), "needed 1 bytes, 0 left"},
    };
    for (const auto& c : cases) {
        auto got = decode(c.body);
        ASSERT_FALSE(got.has_value()) << c.message;
        EXPECT_EQ(got.error().message, c.message);
    }
    // A name of exactly 16 units is accepted.
    auto sixteen = decode(concat(unhex(std::string("01 01 ") + uuid_hex),
                                 concat(string_field(std::string(16, 'n')), unhex("00"))));
    EXPECT_TRUE(sixteen.has_value());
}

TEST(PlayerInfoUpdate, a_huge_entry_count_fails_before_reserving) {
    // 2^31 - 1 entries declared over a handful of bytes.
    auto got = decode(unhex("00 ff ff ff ff 07 00"));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, "2147483647 elements is more than allowed 1");
}

// A display name of 262,143 empty compounds in a list: within every limit of one NBT value
// (one byte of input each), about 10 MB once decoded.
Bytes entry_with_wide_display_name(std::uint8_t last_uuid_byte) {
    Bytes entry = unhex(uuid_hex);
    entry.back() = last_uuid_byte;
    const std::uint32_t n = 262'143;
    const Bytes head = unhex("01 09 0a");
    entry.insert(entry.end(), head.begin(), head.end());
    for (int shift = 24; shift >= 0; shift -= 8)
        entry.push_back(static_cast<std::uint8_t>(n >> shift));
    entry.insert(entry.end(), n, 0x00);
    return entry;
}

TEST(PlayerInfoUpdate, the_entries_of_one_packet_share_one_memory_budget) {
    auto packet = [](int entries) {
        Bytes body = concat(unhex("20"), varint(entries));
        for (int i = 0; i < entries; ++i)
            body = concat(body, entry_with_wide_display_name(static_cast<std::uint8_t>(i)));
        return body;
    };
    auto two = decode(packet(2));
    ASSERT_TRUE(two.has_value()) << two.error().message;
    ASSERT_EQ(two->entries.size(), 2u);
    EXPECT_EQ((**two->entries[1].display_name).as_list()->size(), 262'143u);
    // Each value alone is within its limits; four of them are not within the packet's budget.
    auto four = decode(packet(4));
    ASSERT_FALSE(four.has_value());
    EXPECT_EQ(four.error().message.substr(0, 12), "NBT: NBT at ");
    EXPECT_NE(four.error().message.find("heap quota exceeded"), std::string::npos)
        << four.error().message;

    // Bare entries count too: 16 bytes of input each, many times that once decoded.
    const std::size_t too_many = packet_heap_budget / sizeof(PlayerInfoEntry) + 1;
    Bytes bare = concat(unhex("00"), varint(static_cast<std::int32_t>(too_many)));
    bare.resize(bare.size() + too_many * 16, 0x11);
    auto got = decode(bare);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message,
              fmt::format("packet holds more than {} bytes once decoded", packet_heap_budget));
}

}  // namespace
}  // namespace velmora::protocol
