// Handshake and status packets: golden bodies, failures and round trips.
#include "velmora/protocol/packets/handshake.hpp"
#include "velmora/protocol/packets/status.hpp"

#include "packet_test_support.hpp"

namespace velmora::protocol {
namespace {

using namespace test;

// Checks how handshake and status packets turn from a body into fields and back. Decoders take the
// packet id and the body apart, while encode() writes the id first, so expected encodings carry
// one more leading varint than the body. Failures are compared by their full message text, which
// shows whether a field read or the final size check refused the input. Ids without a typed form
// travel as UnknownPacket with their raw bytes.
const char* const login_handshake =
    "89 06 09 6c 6f 63 61 6c 68 6f 73 74 63 dd 02";  // 777, "localhost", 25565, 2

TEST(Handshake, decodes_the_four_fields_and_encodes_them_back) {
    Bytes body = unhex(login_handshake);
    auto h = decode_handshake(0, body, 32767);
    ASSERT_TRUE(h.has_value()) << h.error().message;
    EXPECT_EQ(*h, (HandshakePacket{777, "localhost", 25565, 2}));
    EXPECT_EQ(hex(ServerboundHandshakePacket{*h}.encode()), hex(concat(unhex("00"), body)));
    EXPECT_EQ(ServerboundHandshakePacket{*h}.id(), 0);

    // The intent is the caller's to judge.
    for (std::int32_t intent : {7, -1}) {
        // The fixed part is 777 as a varint (0x09 + 6 * 128), an empty host and port 1. The intent
        // -1 then takes five bytes, ff ff ff ff 0f.
        Bytes other = concat(unhex("89 06 00 00 01"), varint(intent));
        auto decoded = decode_handshake(0, other, 32767);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->intent, intent);
    }
}

TEST(Handshake, failures_name_the_packet_or_the_field) {
    struct Case {
        std::int32_t id;
        Bytes body;
        // Passed as the host limit: "localhost" has 9 characters, so a limit of 8 refuses it while
        // the rest of the body is valid.
        std::size_t host_max;
        const char* message;
    } cases[] = {
        {1, unhex(login_handshake), 32767, "expected a handshake, got packet 1"},
        {-3, {}, 32767, "expected a handshake, got packet -3"},
        {0, concat(unhex(login_handshake), unhex("00")), 32767,
         "packet 0 (Serverbound) was larger than expected: 1 extra bytes"},
        {0, unhex(login_handshake), 8, "string longer than 8 chars"},
        {0, unhex("89 06 09 6c 6f 63 61 6c 68 6f 73 74 63"), 32767, "needed 2 bytes, 1 left"},
        {0, unhex("89 06 09 6c 6f 63 61 6c 68 6f 73 74 63 dd"), 32767, "needed 1 bytes, 0 left"},
        {0, unhex("89"), 32767, "needed 1 bytes, 0 left"},
    };
    // The truncated cases stop at successive fields: one port byte instead of two, then a whole
    // port without an intent. A lone 89 has its continuation bit set, so the first varint still
    // wants a byte.
    for (const auto& c : cases) {
        auto h = decode_handshake(c.id, c.body, c.host_max);
        ASSERT_FALSE(h.has_value()) << c.message;
        EXPECT_EQ(h.error().message, c.message);
    }
}

TEST(Handshake, an_unknown_handshake_id_encodes_verbatim) {
    // 0x7A is below 0x80, so the id takes one byte and the payload follows with no length in
    // front.
    ServerboundHandshakePacket raw{UnknownPacket{0x7A, {1, 2}}};
    EXPECT_EQ(hex(raw.encode()), "7a 01 02");
    EXPECT_EQ(raw.id(), 0x7A);
}

TEST(Status, golden_bodies_of_both_directions) {
    using SB = ServerboundStatusPacket;
    using CB = ClientboundStatusPacket;
    expect_golden<SB>(0, "", SB{SB::StatusRequest{}});
    expect_golden<SB>(1, "01 02 03 04 05 06 07 08", SB{SB::PingRequest{{0x0102030405060708}}});
    // The ping value is a fixed eight-byte big-endian number in two's complement, not a varint: -2
    // ends in fe after seven ff bytes.
    expect_golden<SB>(1, "ff ff ff ff ff ff ff fe", SB{SB::PingRequest{{-2}}});
    // The length prefix counts UTF-8 bytes, not characters: the text has 9 characters, but the
    // accented one takes c3 a9, which gives 0a.
    expect_golden<CB>(0, "0a 7b 22 61 22 3a 22 c3 a9 22 7d",
                      CB{CB::StatusResponse{"{\"a\":\"\xc3\xa9\"}"}});
    expect_golden<CB>(1, "00 00 00 00 00 00 00 2a", CB{CB::PongResponse{{42}}});
    // Ids outside the table, also negative ones, stay raw with every byte.
    expect_golden<SB>(2, "01 02 03", SB{UnknownPacket{2, {1, 2, 3}}});
    expect_golden<CB>(-1, "", CB{UnknownPacket{-1, {}}});
    expect_golden<CB>(300, "09", CB{UnknownPacket{300, {9}}});
}

TEST(Status, errors_come_from_the_field_or_the_size_check) {
    using SB = ServerboundStatusPacket;
    using CB = ClientboundStatusPacket;
    EXPECT_EQ(decode_error<SB>(0, unhex("00")),
              "packet 0 (Serverbound) was larger than expected: 1 extra bytes");
    // A body that is too short fails inside the field read, so this message names no packet. The
    // size check speaks after the fields have been read and does name it.
    EXPECT_EQ(decode_error<SB>(1, unhex("01 02 03")), "needed 8 bytes, 3 left");
    EXPECT_EQ(decode_error<SB>(1, unhex("01 02 03 04 05 06 07 08 09 0a")),
              "packet 1 (Serverbound) was larger than expected: 2 extra bytes");
    EXPECT_EQ(decode_error<CB>(1, unhex("00 00 00 00 00 00 00 00 00")),
              "packet 1 (Clientbound) was larger than expected: 1 extra bytes");
    // 32767 units is the limit of the status JSON.
    Bytes long_json = string_field(std::string(32768, 'x'));
    // One character over the limit fails and exactly 32767 passes, so the bound is inclusive.
    EXPECT_EQ(decode_error<CB>(0, long_json), "string longer than 32767 chars");
    EXPECT_EQ(decode_ok<CB>(0, string_field(std::string(32767, 'x'))).id(), 0);
}

}  // namespace
}  // namespace velmora::protocol

namespace velmora::protocol {
namespace {

// The raw samples use ids 5 and 0x7f because 0 and 1 decode to typed packets, which would not
// compare equal to an UnknownPacket.
TEST(Status, every_variant_round_trips) {
    using SB = ServerboundStatusPacket;
    using CB = ClientboundStatusPacket;
    test::expect_samples_cover_every_variant<SB>(
        {SB{SB::StatusRequest{}}, SB{SB::PingRequest{{-123456789}}}, SB{UnknownPacket{5, {1, 2}}}});
    test::expect_samples_cover_every_variant<CB>(
        {CB{CB::StatusResponse{R"({"version":{"name":"26.3","protocol":777}})"}},
         CB{CB::PongResponse{{1}}}, CB{UnknownPacket{0x7f, {}}}});
}

}  // namespace
}  // namespace velmora::protocol
