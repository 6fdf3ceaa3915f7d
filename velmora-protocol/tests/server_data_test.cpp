// The server data packet: golden bodies, message and icon errors.
#include "velmora/protocol/packets/server_data.hpp"

#include "packet_test_support.hpp"

namespace velmora::protocol {
namespace {

using namespace test;

// Checks the server data body, an NBT message followed by an optional icon, by decoding fixed
// bytes and encoding the same value back. An absent icon (00) and a present but empty one (01 00)
// must stay different values in both directions. The later tests cover input that ends too early
// and how much memory a very wide message reserves.
TEST(ServerData, golden_bodies) {
    struct Case {
        const char* wire;
        ServerData packet;
    } cases[] = {
        {"08 00 02 48 69 00", {core::NbtTag::of_string("Hi"), std::nullopt}},
        {"08 00 02 48 69 01 00", {core::NbtTag::of_string("Hi"), std::vector<std::uint8_t>{}}},
        {"08 00 00 01 03 89 50 4e",
         {core::NbtTag::of_string(""), std::vector<std::uint8_t>{0x89, 0x50, 0x4e}}},
        {"00 00", {core::NbtTag(), std::nullopt}},
    };
    for (const auto& c : cases) {
        Bytes wire = unhex(c.wire);
        auto got = read_all(wire, read_server_data);
        ASSERT_TRUE(got.has_value()) << c.wire << ": " << got.error().message;
        EXPECT_EQ(*got, c.packet) << c.wire;
        PacketWriter w;
        write_server_data(w, c.packet);
        EXPECT_EQ(hex(w.bytes()), hex(wire));
    }
}

TEST(ServerData, errors_of_the_message_and_the_icon) {
    // The cases stop at successive points: before the message, inside its text, before the icon's
    // presence byte and inside the icon. In the second, five characters are declared from byte 3
    // on but one is there.
    struct Case {
        const char* wire;
        const char* message;
    } cases[] = {
        {"", "NBT: NBT at byte 0: truncated input"},
        {"08 00 05 48", "NBT: NBT at byte 3: truncated input"},
        {"08 00 00", "needed 1 bytes, 0 left"},
        {"08 00 00 01 05 01", "5 elements is more than allowed 2"},
    };
    for (const auto& c : cases) {
        auto got = read_all(unhex(c.wire), read_server_data);
        ASSERT_FALSE(got.has_value()) << c.wire;
        EXPECT_EQ(got.error().message, c.message) << c.wire;
    }
}

TEST(ServerData, a_message_of_many_empty_compounds_holds_only_their_places) {
    // One byte of input per compound, the most tags one value may have.
    const std::uint32_t n = 262'143;
    Bytes wire = unhex("09 0a");
    // Writes the list length in big-endian order: 262,143 becomes 00 03 ff ff.
    for (int shift = 24; shift >= 0; shift -= 8)
        wire.push_back(static_cast<std::uint8_t>(n >> shift));
    // Each 0x00 is an end tag that closes one compound at once; the single one after them marks
    // the icon as absent.
    wire.insert(wire.end(), n, 0x00);
    wire.push_back(0x00);
    auto got = read_all(wire, read_server_data);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    const core::NbtList& list = *got->motd.as_list();
    ASSERT_EQ(list.size(), n);
    // Equal capacity and size show that the list was reserved once for its declared length, with
    // no slack from growing.
    EXPECT_EQ(list.capacity(), n);
    std::size_t reserved = 0;
    // The sum stays 0 only if no empty compound reserved room for entries; even one slot each
    // would add up to 262,143.
    for (const auto& element : list) reserved += element.as_compound()->entries().capacity();
    EXPECT_EQ(reserved, 0u);
}

}  // namespace
}  // namespace velmora::protocol
