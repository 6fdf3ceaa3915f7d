// Signed chat fields and the three clientbound chat packets.
#include <gtest/gtest.h>

#include "body_test_support.hpp"
#include "velmora/protocol/packets/play/chat.hpp"

namespace velmora::protocol {
namespace {

using namespace test;

// Checks how signed chat fields and the DeleteChat, DisguisedChat and PlayerChat packets map to
// bytes. Expected bodies are spelled as hex text, joined from small pieces, and compared with
// packets built in memory, while broken bodies are compared with the exact error text.
// signature_of and signature_hex give the two sides of the same 256-byte signature, so a fill
// value used on one side must be used on the other. Hand-written layouts come first, and random
// bodies then cover the same readers and writers.
MessageSignature signature_of(std::uint8_t fill) {
    MessageSignature s;
    s.bytes.fill(fill);
    return s;
}

std::string signature_hex(std::uint8_t fill) {
    return hex(Bytes(256, fill));
}

TEST(ChatFields, packed_signatures_and_masks) {
    // A packed signature is a VarInt one above its index, so 01 is index 0 and 80 01 (128) is
    // index 127. Zero is left to announce a full 256-byte signature.
    expect_body("01", DeleteChat{{0}});
    expect_body("80 01", DeleteChat{{127}});
    expect_body("00 " + signature_hex(0xab), DeleteChat{{signature_of(0xab)}});
    EXPECT_EQ(body_error<DeleteChat>("00 " + hex(Bytes(255, 1))), "needed 256 bytes, 255 left");
    // The error reports the VarInt as read, -1, not the value after subtracting one.
    EXPECT_EQ(body_error<DeleteChat>("ff ff ff ff 0f"), "message signature index -1");
    EXPECT_EQ(body_error<DeleteChat>("02 00"),
              "packet 31 (Clientbound) was larger than expected: 1 extra bytes");

    struct Mask {
        std::string_view hex;
        FilterMask mask;
    };
    // Only type 2 is followed by a word list. Types 7 and -1 are kept as they are, so they are
    // written back unchanged.
    const Mask masks[] = {
        {"00", {0, {}}},
        {"02 00", {2, {}}},
        {"02 02 00 00 00 00 00 00 00 05 ff ff ff ff ff ff ff ff", {2, {5, -1}}},
        {"07", {7, {}}},
        {"ff ff ff ff 0f", {-1, {}}},
    };
    for (const auto& m : masks) {
        Bytes b = unhex(m.hex);
        auto got = read_all(b, read_filter_mask);
        ASSERT_TRUE(got.has_value()) << m.hex;
        EXPECT_EQ(*got, m.mask);
        PacketWriter out;
        write_filter_mask(out, *got);
        EXPECT_EQ(hex(out.bytes()), hex(b));
    }
    // The list claims two 8-byte words but only one follows, so the count is refused before any
    // word is read.
    Bytes short_mask = unhex("02 02 00 00 00 00 00 00 00 05");
    PacketReader in(short_mask);
    EXPECT_EQ(read_filter_mask(in).error().message, "2 elements is more than allowed 1");
}

TEST(ChatPackets, disguised_and_player_chat) {
    // Chat type VarInt -1 is id -2, and goes back out as -1.
    expect_body(join_hex({nbt_hi, "ff ff ff ff 0f", nbt_ab, "01", nbt_hi}),
                DisguisedChat{tag_hi(), {-2, tag_ab(), tag_hi()}});
    // VarInt 3 is chat type id 2. The final 00 marks the optional target as absent.
    expect_body(join_hex({nbt_hi, "03", nbt_ab, "00"}),
                DisguisedChat{tag_hi(), {2, tag_ab(), std::nullopt}});
    EXPECT_EQ(body_error<DisguisedChat>(join_hex({nbt_hi, "00"})),
              "inline registry values are not supported");

    const std::string sender = "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff";
    const UuidBytes sender_id = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    PlayerChat chat;
    chat.global_index = 300;
    chat.sender = sender_id;
    chat.index = 0;
    chat.signature = signature_of(7);
    // Content, timestamp 1, salt -1, then two previous signatures: index 0 travels as 01, and the
    // full one as 00 plus 256 bytes.
    chat.body = {"hi", 1, -1, {{0}, {signature_of(9)}}};
    chat.unsigned_content = tag_ab();
    chat.filter_mask = {2, {3}};
    chat.chat_type = {0, tag_hi(), std::nullopt};
    const std::string tail = join_hex(
        {"02 68 69", "00 00 00 00 00 00 00 01", "ff ff ff ff ff ff ff ff", "02 01 00",
         signature_hex(9), "01", nbt_ab, "02 01 00 00 00 00 00 00 00 03", "01", nbt_hi, "00"});
    // A presence byte of 2 reads a signature and is written back as 1.
    expect_body(join_hex({"ac 02", sender, "00 02", signature_hex(7), tail}), chat,
                join_hex({"ac 02", sender, "00 01", signature_hex(7), tail}));

    PlayerChat unsigned_chat;
    unsigned_chat.body.content = "x";
    unsigned_chat.chat_type = {1, tag_hi(), tag_hi()};
    // After the two zero longs, 00 00 00 02 reads as no previous signatures, no unsigned content,
    // mask type 0 and chat type id 1.
    expect_body(join_hex({"00", sender, "00 00 01 78", "00 00 00 00 00 00 00 00",
                          "00 00 00 00 00 00 00 00", "00 00 00 02", nbt_hi, "01", nbt_hi}),
                [&] {
                    auto p = unsigned_chat;
                    p.sender = sender_id;
                    return p;
                }());

    struct Case {
        std::string body, error;
    };
    // The head stops after index 0 and an absent signature, so each case starts at the content
    // string.
    const std::string head = join_hex({"00", sender, "00 00"});
    // In the third case, count 32 has one byte after it and the reported limit is 2. The fourth
    // gets past the count and fails inside its second entry, where 00 asks for 256 bytes.
    const Case cases[] = {
        {head + " 01", "needed 1 bytes, 0 left"},
        {head + " 81 02 " + hex(Bytes(257, 0x61)), "string longer than 256 chars"},
        {head + " 01 78 " + hex(Bytes(16, 0)) + " 20 00", "32 elements is more than allowed 2"},
        {head + " 01 78 " + hex(Bytes(16, 0)) + " 02 01 00", "needed 256 bytes, 0 left"},
        {head + " 01 78 " + hex(Bytes(16, 0)) + " 01 ff ff ff ff 0f", "message signature index -1"},
    };
    for (const auto& c : cases) EXPECT_EQ(body_error<PlayerChat>(c.body), c.error) << c.body;
}

TEST(ChatPackets, random_bodies_fail_or_round_trip) {
    EXPECT_GT(random_packet_bodies<DeleteChat>(31), 0);
    EXPECT_GT(random_packet_bodies<DisguisedChat>(33, unhex(nbt_hi)), 0);
    // Past the fixed head, so the lists, mask and chat type get random bytes.
    EXPECT_GT(random_packet_bodies<PlayerChat>(
                  66, unhex(join_hex({"00", hex(Bytes(16, 1)), "00 00 00", hex(Bytes(16, 0))}))),
              0);
    EXPECT_GT(random_bodies(read_filter_mask, write_filter_mask, 5), 0);
    EXPECT_GT(random_bodies(read_bound_chat_type, write_bound_chat_type, 6), 0);
}

}  // namespace
}  // namespace velmora::protocol
