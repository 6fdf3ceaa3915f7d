// Login packets of both directions: golden bodies, limits and decode errors.
#include "velmora/protocol/packets/login.hpp"

#include "packet_test_support.hpp"

namespace velmora::protocol {
namespace {

using namespace test;
using CB = ClientboundLoginPacket;
using SB = ServerboundLoginPacket;

// Pins login packets in both directions: exact bodies, inclusive limits and error messages. The
// golden tests pair an id and hex body with a packet value, and the later tests build bodies from
// string_field, varint and concat to sit on or just past a limit. Two different UUIDs are used so
// that a packet carrying both would show a swap. Raw packets cover ids that have no typed form.
const UuidBytes uuid_a{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                       0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const char* const uuid_a_hex = "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff";
const UuidBytes uuid_b{0x3d, 0x5c, 0xec, 0x06, 0xbd, 0x15, 0x31, 0xfa,
                       0x98, 0x2f, 0x5d, 0xac, 0x8c, 0x06, 0xf1, 0xc7};
const char* const uuid_b_hex = "3d 5c ec 06 bd 15 31 fa 98 2f 5d ac 8c 06 f1 c7";

// Puts a space after each part, so hex pieces stay apart when a body is put together from named
// constants.
std::string join(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) out += p + " ";
    return out;
}

TEST(LoginPackets, clientbound_golden_bodies) {
    expect_golden<CB>(0, "0d 7b 22 74 65 78 74 22 3a 22 6e 6f 22 7d",
                      CB{CB::Disconnect{"{\"text\":\"no\"}"}});
    // An empty string, then two byte arrays with their own lengths (03 and 04), and a boolean
    // last.
    expect_golden<CB>(1, "00 03 01 02 03 04 aa bb cc dd 01",
                      CB{CB::Hello{"", {1, 2, 3}, {0xaa, 0xbb, 0xcc, 0xdd}, true}});
    expect_golden<CB>(1, "02 69 64 00 00 00", CB{CB::Hello{"id", {}, {}, false}});
    GameProfile profile{
        uuid_a, "abc", {Property{"textures", "v", "sig"}, Property{"x", "", std::nullopt}}};
    // After the UUID and name comes the property count 02. Each property is a name, a value and a
    // presence byte for the signature: "textures" has 01 and "sig", while "x" has an empty value
    // and 00. The second UUID follows the list.
    expect_golden<CB>(
        2,
        join({uuid_a_hex, "03 61 62 63 02", "08 74 65 78 74 75 72 65 73 01 76 01 03 73 69 67",
              "01 78 00 00", uuid_b_hex}),
        CB{CB::LoginFinished{profile, uuid_b}});
    // 256 as a varint: 80 holds seven zero bits and the continuation flag, and 02 adds 2 * 128. A
    // negative threshold is also kept as it is.
    expect_golden<CB>(3, "80 02", CB{CB::Compression{256}});
    expect_golden<CB>(3, "ff ff ff ff 0f", CB{CB::Compression{-1}});
    // The payload 01 02 has no length of its own; it is whatever remains of the body after the
    // identifier.
    expect_golden<CB>(4, "07 0a 76 65 6c 6d 6f 72 61 3a 68 69 01 02",
                      CB{CB::CustomQuery{7, Identifier("velmora:hi"), {1, 2}}});
    expect_golden<CB>(5, "0b 76 65 6c 6d 6f 72 61 3a 6b 65 79",
                      CB{CB::CookieRequest{Identifier("velmora:key")}});
    expect_golden<CB>(6, "01 02", CB{UnknownPacket{6, {1, 2}}});
    expect_golden<CB>(-1, "", CB{UnknownPacket{-1, {}}});
}

TEST(LoginPackets, serverbound_golden_bodies) {
    expect_golden<SB>(0, join({"03 61 62 63", uuid_a_hex}), SB{SB::LoginStart{"abc", uuid_a}});
    expect_golden<SB>(1, "02 aa bb 01 cc", SB{SB::EncryptionResponse{{0xaa, 0xbb}, {0xcc}}});
    expect_golden<SB>(2, "05 00", SB{SB::CustomQueryAnswer{5, std::nullopt}});
    // Present but empty differs from absent: the byte is 01 with nothing after it, against 00
    // above. The two must stay distinct values after decoding.
    expect_golden<SB>(2, "05 01", SB{SB::CustomQueryAnswer{5, std::vector<std::uint8_t>{}}});
    expect_golden<SB>(2, "05 01 09 08",
                      SB{SB::CustomQueryAnswer{5, std::vector<std::uint8_t>{9, 8}}});
    expect_golden<SB>(3, "", SB{SB::LoginAcknowledged{}});
    expect_golden<SB>(4, "05 61 3a 62 2f 63 00",
                      SB{CookieResponse{Identifier("a:b/c"), std::nullopt}});
    // A cookie payload, unlike a query answer, has its own length after the presence byte, so
    // present and empty is 01 00.
    expect_golden<SB>(4, "05 61 3a 62 2f 63 01 00",
                      SB{CookieResponse{Identifier("a:b/c"), std::vector<std::uint8_t>{}}});
    expect_golden<SB>(
        4, "05 61 3a 62 2f 63 01 02 10 20",
        SB{CookieResponse{Identifier("a:b/c"), std::vector<std::uint8_t>{0x10, 0x20}}});
    expect_golden<SB>(5, "ff", SB{UnknownPacket{5, {0xff}}});
}

TEST(LoginPackets, reads_normalise_and_tolerate_as_the_wire_allows) {
    // A presence byte of 2 still means present; a should_authenticate byte of 5 is true.
    auto answer = decode_ok<SB>(2, unhex("05 02 aa"));
    EXPECT_EQ(answer, (SB{SB::CustomQueryAnswer{5, std::vector<std::uint8_t>{0xaa}}}));
    auto hello = decode_ok<CB>(1, unhex("00 00 00 05"));
    EXPECT_TRUE(std::get<CB::Hello>(hello.value).should_authenticate);
    // The leading 01 is the packet id. The flag comes back as 01, not as the 05 that was read, so
    // such a body is not reproduced byte for byte.
    EXPECT_EQ(hex(hello.encode()), "01 00 00 00 01");
    // A key without namespace is stored with "minecraft".
    auto request = decode_ok<CB>(5, string_field("last_seen"));
    EXPECT_EQ(std::get<CB::CookieRequest>(request.value).key.text, "minecraft:last_seen");
    // A 162-byte public key and a 4-byte challenge keep their bytes.
    CB::Hello big{"", Bytes(162, 0x5a), {1, 2, 3, 4}, true};
    // Distinct values 0 to 161 make a lost, repeated or shifted byte visible, which the constant
    // fill would hide.
    for (std::size_t i = 0; i < big.public_key.size(); ++i)
        big.public_key[i] = static_cast<std::uint8_t>(i);
    Bytes encoded = CB{big}.encode();
    // Skips the id, which takes one byte because it is below 128; the decoder expects the body
    // alone.
    auto back = decode_ok<CB>(1, Bytes(encoded.begin() + 1, encoded.end()));
    EXPECT_EQ(back, CB{big});
}

TEST(LoginPackets, payload_limits_are_inclusive) {
    // The head is a transaction id and an identifier. The limit counts just the bytes behind it,
    // so a body of 1048576 payload bytes plus the head still passes.
    const Bytes query_head = concat(unhex("01"), string_field("a:b"));
    EXPECT_EQ(decode_ok<CB>(4, concat(query_head, Bytes(1048576, 7))).id(), 4);
    EXPECT_EQ(decode_error<CB>(4, concat(query_head, Bytes(1048577, 7))),
              "Payload may not be larger than 1048576 bytes");
    EXPECT_EQ(decode_ok<SB>(2, concat(unhex("01 01"), Bytes(1048576, 7))).id(), 2);
    EXPECT_EQ(decode_error<SB>(2, concat(unhex("01 01"), Bytes(1048577, 7))),
              "Payload may not be larger than 1048576 bytes");

    // Here the varint length is what exceeds the limit, so the message speaks of elements instead
    // of payload bytes.
    const Bytes cookie_head = concat(string_field("a:b"), unhex("01"));
    EXPECT_EQ(decode_ok<SB>(4, concat(concat(cookie_head, varint(5120)), Bytes(5120, 1))).id(), 4);
    EXPECT_EQ(decode_error<SB>(4, concat(concat(cookie_head, varint(5121)), Bytes(5121, 1))),
              "5121 elements is more than allowed 5120");
}

TEST(LoginPackets, decode_errors) {
    // Array counts are checked against the bytes left where the count starts. For encryption
    // responses, 04 01 02 claims 4 with three left and is refused as too many; 03 01 02 passes
    // that check and then fails because two bytes follow. A negative count has its own message.
    struct Case {
        bool clientbound;
        std::int32_t id;
        Bytes body;
        const char* message;
    } cases[] = {
        {false, 3, unhex("00"), "packet 3 (Serverbound) was larger than expected: 1 extra bytes"},
        {false, 2, unhex("05 00 01"),
         "packet 2 (Serverbound) was larger than expected: 1 extra bytes"},
        {true, 2, concat(unhex(uuid_a_hex), unhex("03 61 62 63 00")), "needed 16 bytes, 0 left"},
        {true, 3, unhex("01 00"), "packet 3 (Clientbound) was larger than expected: 1 extra bytes"},
        {true, 1, concat(string_field(std::string(21, 'a')), unhex("00 00 00")),
         "string longer than 20 chars"},
        {true, 1, unhex("00 05 01 02"), "5 elements is more than allowed 3"},
        {true, 1, unhex("00 ff ff ff ff 0f"), "negative count -1"},
        {true, 1, unhex("00 00 00"), "needed 1 bytes, 0 left"},
        {true, 5, string_field("Bad"), "invalid resource identifier"},
        {true, 0, string_field(std::string(262145, 'x')), "string longer than 262144 chars"},
        {false, 0, concat(string_field(std::string(17, 'a')), unhex(uuid_a_hex)),
         "string longer than 16 chars"},
        {false, 0, string_field("abc"), "needed 16 bytes, 0 left"},
        {false, 1, unhex("03 01 02"), "needed 3 bytes, 2 left"},
        {false, 1, unhex("04 01 02"), "4 elements is more than allowed 3"},
        {false, 4, concat(string_field("a:b"), unhex("01 ff ff ff ff 0f")), "negative count -1"},
        {false, 4, concat(string_field("a:b"), unhex("01 03 01")), "needed 3 bytes, 1 left"},
        {false, 4, string_field("a:b"), "needed 1 bytes, 0 left"},
    };
    for (const auto& c : cases) {
        // The ids overlap between directions, so the flag decides which packet type reads the
        // body: id 3 is a threshold clientbound and has no body serverbound.
        std::string message =
            c.clientbound ? decode_error<CB>(c.id, c.body) : decode_error<SB>(c.id, c.body);
        EXPECT_EQ(message, c.message) << (c.clientbound ? "clientbound " : "serverbound ") << c.id;
    }
}

TEST(LoginPackets, profile_limits_of_the_login_finished_packet) {
    // Builds a complete body with a name and a property list of the given sizes, so a size limit
    // is the one thing that can fail.
    auto profile_body = [](std::size_t name_length, std::size_t properties) {
        Bytes b = concat(unhex(uuid_a_hex), string_field(std::string(name_length, 'n')));
        b = concat(b, varint(static_cast<std::int32_t>(properties)));
        // One property in four bytes: the name "p", an empty value and no signature.
        for (std::size_t i = 0; i < properties; ++i) b = concat(b, unhex("01 70 00 00"));
        return concat(b, unhex(uuid_b_hex));
    };
    EXPECT_EQ(decode_ok<CB>(2, profile_body(16, 16)).id(), 2);
    EXPECT_EQ(decode_error<CB>(2, profile_body(17, 0)), "string longer than 16 chars");
    // Far more than 17 bytes follow the count, so the fixed limit of 16 refuses it, not the check
    // against the remaining bytes.
    EXPECT_EQ(decode_error<CB>(2, profile_body(3, 17)), "17 elements is more than allowed 16");
    Bytes long_name = concat(unhex(uuid_a_hex), string_field("a"));
    long_name = concat(long_name, unhex("01"));
    // The body ends right after this name. The expected message therefore also shows that the
    // name's length is refused before the missing value is noticed.
    long_name = concat(long_name, string_field(std::string(65, 'p')));
    EXPECT_EQ(decode_error<CB>(2, long_name), "string longer than 64 chars");
}

}  // namespace
}  // namespace velmora::protocol

namespace velmora::protocol {
namespace {

using namespace test;

TEST(LoginPackets, every_variant_round_trips) {
    // Raw samples need ids outside the typed range 0 to 5, such as 99 here, since a typed id would
    // decode to its own packet type. The query sample has a negative id and a payload of 300
    // bytes, whose size is not written anywhere in the body.
    expect_samples_cover_every_variant<CB>({
        CB{CB::Disconnect{"{\"translate\":\"multiplayer.disconnect.kicked\"}"}},
        CB{CB::Hello{"", Bytes(162, 3), {9, 8, 7, 6}, true}},
        CB{CB::LoginFinished{GameProfile{uuid_b, "Notch", {Property{"textures", "e30=", "c2ln"}}},
                             uuid_a}},
        CB{CB::Compression{256}},
        CB{CB::CustomQuery{-5, Identifier("velmora:forward"), Bytes(300, 1)}},
        CB{CB::CookieRequest{Identifier("minecraft:session")}},
        CB{UnknownPacket{99, {1}}},
    });
    // A caller-built Unknown with a typed id still encodes as its id and bytes verbatim.
    EXPECT_EQ(hex(CB{UnknownPacket{3, {0xff, 0xff}}}.encode()), "03 ff ff");
    // Some samples sit on their limits: the player name has 16 characters and the cookie 5120
    // bytes. The query answer appears with and without a payload because the two take different
    // paths through the presence byte.
    expect_samples_cover_every_variant<SB>({
        SB{SB::LoginStart{"Player_16chars__", uuid_b}},
        SB{SB::EncryptionResponse{Bytes(128, 0xa0), Bytes(128, 0x0b)}},
        SB{SB::CustomQueryAnswer{2, std::nullopt}},
        SB{SB::CustomQueryAnswer{3, Bytes{4, 5}}},
        SB{SB::LoginAcknowledged{}},
        SB{CookieResponse{Identifier("velmora:c"), Bytes(5120, 0)}},
        SB{UnknownPacket{-7, {0xff, 0xfe}}},
    });
}

}  // namespace
}  // namespace velmora::protocol
