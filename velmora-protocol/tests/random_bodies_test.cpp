// Random bodies through every decoder here: each either fails with a message or gives a
// value that survives encode and decode unchanged. Under ASan this also shows that no
// count or length is trusted before it is checked.
#include <random>

#include "packet_test_support.hpp"
#include "velmora/protocol/packets/handshake.hpp"
#include "velmora/protocol/packets/login.hpp"
#include "velmora/protocol/packets/player_info.hpp"
#include "velmora/protocol/packets/server_data.hpp"
#include "velmora/protocol/packets/status.hpp"

namespace velmora::protocol {
namespace {

using namespace test;

// Mostly small bytes, so counts and presence flags often make sense and decoding goes deep.
Bytes random_body(std::mt19937& rng) {
    std::uniform_int_distribution<int> length(0, 48), pick(0, 9), any(0, 255), small(0, 4);
    Bytes b(static_cast<std::size_t>(length(rng)));
    for (auto& v : b) v = static_cast<std::uint8_t>(pick(rng) < 7 ? small(rng) : any(rng));
    return b;
}

// Gives how many bodies decoded, so a test can see it was not only exercising failures.
template <class Packet>
int run_enum(std::int32_t first_id, std::int32_t last_id) {
    int decoded = 0;
    std::mt19937 rng(1234);
    for (int round = 0; round < 3000; ++round) {
        std::int32_t id = first_id + round % (last_id - first_id + 1);
        Bytes body = random_body(rng);
        PacketReader in(body);
        auto packet = Packet::decode(id, in);
        if (!packet) {
            EXPECT_FALSE(packet.error().message.empty());
            continue;
        }
        if (!std::holds_alternative<UnknownPacket>(packet->value)) ++decoded;
        expect_round_trip(*packet);
    }
    return decoded;
}

template <class Value, class Read, class Write>
int run_body(Read read, Write write) {
    int decoded = 0;
    std::mt19937 rng(99);
    for (int round = 0; round < 3000; ++round) {
        Bytes body = random_body(rng);
        PacketReader in(body);
        auto value = read(in);
        if (!value) continue;
        ++decoded;
        PacketWriter out;
        write(out, *value);
        PacketReader again(out.bytes());
        auto back = read(again);
        EXPECT_TRUE(back.has_value());
        if (!back) continue;
        EXPECT_EQ(*back, *value);
        EXPECT_TRUE(again.at_end());
    }
    return decoded;
}

TEST(RandomBodies, every_enum_either_fails_or_round_trips) {
    EXPECT_GT(run_enum<ServerboundStatusPacket>(-1, 2), 0);
    EXPECT_GT(run_enum<ClientboundStatusPacket>(-1, 2), 0);
    EXPECT_GT(run_enum<ClientboundLoginPacket>(-1, 6), 0);
    EXPECT_GT(run_enum<ServerboundLoginPacket>(-1, 5), 0);
}

TEST(RandomBodies, play_bodies_either_fail_or_round_trip) {
    EXPECT_GT(run_body<PlayerInfoUpdate>(decode_player_info_update, encode_player_info_update), 0);
    EXPECT_GT(run_body<ServerData>(read_server_data, write_server_data), 0);
    EXPECT_GT(run_body<CookieResponse>(read_cookie_response, write_cookie_response), 0);
    EXPECT_GT(run_body<ServerTransfer>(read_server_transfer, write_server_transfer), 0);
}

TEST(RandomBodies, handshakes_either_fail_or_round_trip) {
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        Bytes body = random_body(rng);
        auto h = decode_handshake(0, body, 255);
        if (!h) continue;
        Bytes encoded = ServerboundHandshakePacket{*h}.encode();
        auto back = decode_handshake(0, Bytes(encoded.begin() + 1, encoded.end()), 255);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, *h);
    }
}

}  // namespace
}  // namespace velmora::protocol
