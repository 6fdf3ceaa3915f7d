// Cookie request and response packets: golden bodies, keys and payload bounds.
#include "velmora/protocol/packets/cookies.hpp"

#include "packet_test_support.hpp"

namespace velmora::protocol {
namespace {

using namespace test;

// Checks the cookie and server transfer packets against fixed wire bytes in both directions. The
// helper reads the hex through read_all, compares the value, then writes the expected value with a
// new PacketWriter and compares the bytes, so one line of test data pins reader and writer
// together. The later tests cover what such a symmetric check can't: a key whose text changes on
// reading, and input the readers must refuse with an exact message.
template <class Packet, class Read, class Write>
void expect_body(const char* wire, const Packet& expected, Read read, Write write) {
    Bytes bytes = unhex(wire);
    auto got = read_all(bytes, read);
    // Stops here on a failed read, because the next line dereferences the result.
    ASSERT_TRUE(got.has_value()) << wire << ": " << got.error().message;
    EXPECT_EQ(*got, expected) << wire;
    PacketWriter w;
    write(w, expected);
    EXPECT_EQ(hex(w.bytes()), hex(bytes));
}

TEST(CookiePackets, golden_bodies) {
    expect_body("03 61 3a 62", PlayCookieRequest{Identifier("a:b")}, read_play_cookie_request,
                write_play_cookie_request);
    expect_body("03 61 3a 62 02 01 02", StoreCookie{Identifier("a:b"), {1, 2}}, read_store_cookie,
                write_store_cookie);
    expect_body("03 61 3a 62 00", StoreCookie{Identifier("a:b"), {}}, read_store_cookie,
                write_store_cookie);
    expect_body("03 61 3a 62 00", CookieResponse{Identifier("a:b"), std::nullopt},
                read_cookie_response, write_cookie_response);
    // The flag byte keeps an absent payload apart from an empty one: 00 is nullopt, while 01 00 is
    // a present payload of zero bytes.
    expect_body("03 61 3a 62 01 00", CookieResponse{Identifier("a:b"), Bytes{}},
                read_cookie_response, write_cookie_response);
    // Ports are carried as they are, in or out of the TCP range.
    expect_body("04 68 6f 73 74 dd c7 01", ServerTransfer{"host", 25565}, read_server_transfer,
                write_server_transfer);
    expect_body("01 68 f0 a2 04", ServerTransfer{"h", 70000}, read_server_transfer,
                write_server_transfer);
    expect_body("01 68 ff ff ff ff 0f", ServerTransfer{"h", -1}, read_server_transfer,
                write_server_transfer);
}

TEST(CookiePackets, a_key_without_namespace_is_stored_with_minecraft) {
    // The key goes in as 9 characters and comes back with its namespace, so writing the cookie
    // again gives a longer body than the one read.
    Bytes wire = concat(string_field("last_seen"), unhex("00"));
    auto cookie = read_all(wire, read_store_cookie);
    ASSERT_TRUE(cookie.has_value());
    EXPECT_EQ(cookie->key.text, "minecraft:last_seen");
    PacketWriter w;
    write_store_cookie(w, *cookie);
    EXPECT_EQ(hex(w.bytes()), hex(concat(string_field("minecraft:last_seen"), unhex("00"))));
}

TEST(CookiePackets, payload_bounds) {
    const Bytes key = string_field("k");
    auto store = [&](std::int32_t length, std::size_t bytes) {
        return read_all(concat(concat(key, varint(length)), Bytes(bytes, 0xee)), read_store_cookie);
    };
    EXPECT_TRUE(store(5120, 5120).has_value());
    // All 5121 bytes are supplied, so only the cap can refuse this one; 10 declared with 4
    // supplied is within the cap and fails on the missing bytes.
    EXPECT_EQ(store(5121, 5121).error().message, "5121 elements is more than allowed 5120");
    EXPECT_EQ(store(-1, 0).error().message, "negative count -1");
    EXPECT_EQ(store(10, 4).error().message, "needed 10 bytes, 4 left");
    EXPECT_EQ(read_all(string_field("K"), read_play_cookie_request).error().message,
              "invalid resource identifier");
    // The port's first byte 80 has its continuation bit set, so the VarInt needs one more byte and
    // finds none.
    EXPECT_EQ(read_all(unhex("01 68 80"), read_server_transfer).error().message,
              "needed 1 bytes, 0 left");
}

}  // namespace
}  // namespace velmora::protocol
