// Frames through a joined player's two relays, against an in-process game: with the client's
// compression threshold equal to the game's a frame arrives as it was sent, compressed by
// another encoder included; with unequal thresholds it is compressed again.
#include <fmt/format.h>
#include <zlib.h>

#include "game_peer.hpp"
#include "proxy_harness.hpp"
#include "velmora/server/proxy/session_admission.hpp"

namespace velmora::server::proxy {
namespace {

using namespace velmora::server::proxy::testing;
using Bytes = std::vector<std::uint8_t>;

Bytes patterned(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 13) % 29);
    return out;
}

// A network body compressed by zlib at level 9; the proxy's own encoder uses level 2, so a
// frame that was compressed again on the way comes out different.
Bytes level9_body(const Bytes& pkt) {
    uLongf length = compressBound(static_cast<uLong>(pkt.size()));
    Bytes stream(length);
    compress2(stream.data(), &length, pkt.data(), static_cast<uLong>(pkt.size()), 9);
    stream.resize(length);
    protocol::PacketWriter w;
    w.write_varint(static_cast<std::int32_t>(pkt.size()));
    w.write_bytes(std::span(stream.data(), length));
    return std::move(w).into_bytes();
}

Bytes plain_body(const Bytes& pkt) {
    Bytes out(pkt.size() + 1, 0);  // a data length of 0, then the packet
    std::copy(pkt.begin(), pkt.end(), out.begin() + 1);
    return out;
}

Bytes network_frame(const Bytes& body) {
    Bytes out;
    protocol::write_frame(out, body, protocol::Framing::Network);
    return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (const auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// A player joined through the proxy, with the game's connection in the test's hands.
struct Joined {
    GamePeer game;
    Proxy proxy;
    Client client;
    protocol::Connection game_side;

    Joined(std::int32_t game_threshold, std::int32_t client_threshold)
        : game(game_threshold),
          proxy(PlayerProxyConfig{.game_addr = game.address(),
                                  .compression_threshold = client_threshold}),
          client(proxy.port()),
          game_side(join(client_threshold)) {}

    protocol::Connection join(std::int32_t client_threshold) {
        std::optional<std::expected<protocol::Connection, std::string>> served;
        std::thread serve([&] { served.emplace(game.accept_join()); });
        client.handshake(777, 2);
        client.send(protocol::ServerboundLoginPacket{
            protocol::ServerboundLoginPacket::LoginStart{
                "Steve",
                {}}}.encode());
        if (client_threshold >= 0) {
            (void)client.read();  // Compression
            client.connection().set_compression(client_threshold);
        }
        (void)client.read();  // LoginFinished
        client.send(raw_packet(3));
        const auto finish = client.read();
        client.send(raw_packet(3));
        const auto login = client.read();
        serve.join();
        if (!finish || finish->id != 3 || !login || login->id != 50 || !*served)
            throw std::runtime_error(*served ? "join" : served->error());
        return std::move(**served);
    }
};

TEST(RelayFrames, EqualThresholdsPassFramesThroughUnchangedBothWays) {
    for (const std::int32_t threshold : {256, 0, -1}) {
        SCOPED_TRACE(threshold);
        Joined j(threshold, threshold);
        const Bytes big = raw_packet(0x27, patterned(3000));
        const Bytes small = raw_packet(0x27, patterned(20));
        std::vector<Bytes> bodies;
        if (threshold >= 0) {
            bodies = {level9_body(big), plain_body(small)};
        } else {
            bodies = {big, small};
        }
        for (const auto& body : bodies) {
            ASSERT_TRUE(write_raw(j.game_side.writer().stream(), network_frame(body)));
            auto got = j.client.connection().reader().read_frame();
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(hex(got->body), hex(body));
            // Serverbound: 27 is no packet the relay reads.
            ASSERT_TRUE(write_raw(j.client.connection().writer().stream(), network_frame(body)));
            auto seen = j.game_side.reader().read_frame();
            ASSERT_TRUE(seen) << seen.error().message;
            EXPECT_EQ(hex(seen->body), hex(body));
        }
    }
}

TEST(RelayFrames, UncompressedFramesOfAnySizeRelayByteExactBothWays) {
    Joined j(-1, -1);
    // A frame longer than one VarInt byte can count, then one holding only its packet id.
    for (const Bytes& pkt : {raw_packet(0x27, patterned(400)), raw_packet(0x27)}) {
        SCOPED_TRACE(pkt.size());
        ASSERT_TRUE(write_raw(j.game_side.writer().stream(), network_frame(pkt)));
        auto got = j.client.connection().reader().read_frame();
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(hex(got->body), hex(pkt));
        ASSERT_TRUE(write_raw(j.client.connection().writer().stream(), network_frame(pkt)));
        auto seen = j.game_side.reader().read_frame();
        ASSERT_TRUE(seen) << seen.error().message;
        EXPECT_EQ(hex(seen->body), hex(pkt));
    }
}

TEST(RelayFrames, TwoPacketsOfTheGameInOneWriteThenAThirdAllReachThePlayer) {
    for (const std::int32_t threshold : {256, -1}) {
        SCOPED_TRACE(threshold);
        Joined j(threshold, threshold);
        const auto frame_of = [&](std::uint8_t n) {
            const Bytes pkt = raw_packet(0x27, Bytes{n});
            return network_frame(threshold >= 0 ? plain_body(pkt) : pkt);
        };
        Bytes burst = frame_of(1);
        const Bytes second = frame_of(2);
        burst.insert(burst.end(), second.begin(), second.end());
        ASSERT_TRUE(write_raw(j.game_side.writer().stream(), burst));
        for (const std::uint8_t n : {1, 2}) {
            auto got = j.client.read();
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(got->body, Bytes{n});
        }
        ASSERT_TRUE(write_raw(j.game_side.writer().stream(), frame_of(3)));
        auto third = j.client.read();
        ASSERT_TRUE(third) << third.error().message;
        EXPECT_EQ(third->body, Bytes{3});
        // Still connected: the session is there and the player's packets reach the game.
        const auto sessions = j.proxy.proxy().sessions_snapshot();
        ASSERT_EQ(sessions.size(), 1U);
        {
            std::lock_guard lock(sessions[0]->state_mutex);
            EXPECT_FALSE(sessions[0]->state.closed);
        }
        j.client.send(raw_packet(0x27, Bytes{4}));
        auto seen = j.game_side.read_packet();
        ASSERT_TRUE(seen) << seen.error().message;
        EXPECT_EQ(seen->body, Bytes{4});
    }
}

TEST(RelayFrames, AFrameFollowedOnlyByAnEmptyFrameIsRelayedWithoutWaitingForMore) {
    Joined j(256, 256);
    Bytes burst = network_frame(plain_body(raw_packet(0x27, Bytes{1})));
    const Bytes empty = network_frame(Bytes{0});  // a data length of 0 and no packet
    burst.insert(burst.end(), empty.begin(), empty.end());
    // Nothing follows: either way the packet must arrive before its reader gives up.
    ASSERT_TRUE(write_raw(j.game_side.writer().stream(), burst));
    auto got = j.client.read();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->body, Bytes{1});
    ASSERT_TRUE(write_raw(j.client.connection().writer().stream(), burst));
    auto seen = j.game_side.read_packet();
    ASSERT_TRUE(seen) << seen.error().message;
    EXPECT_EQ(seen->body, Bytes{1});
}

TEST(RelayFrames, UnequalThresholdsCompressAgainAtTheOtherSidesThreshold) {
    Joined j(256, 64);
    const Bytes big = raw_packet(0x27, patterned(3000));
    const Bytes mid = raw_packet(0x27, patterned(100));  // under the game's 256, over 64
    for (const auto* pkt : {&big, &mid}) {
        const Bytes body = pkt == &big ? level9_body(big) : plain_body(mid);
        ASSERT_TRUE(write_raw(j.game_side.writer().stream(), network_frame(body)));
        auto got = j.client.connection().reader().read_frame();
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(hex(got->body), hex(protocol::FrameCodec::encode_body(*pkt, 64).value()));
        EXPECT_NE(hex(got->body), hex(body));
        EXPECT_EQ(hex(j.client.connection().reader().packet_of(*got)->packet), hex(*pkt));
    }
    // The other way a 100-byte packet is compressed by the client and sent plain to the game.
    j.client.send(mid);
    auto seen = j.game_side.reader().read_frame();
    ASSERT_TRUE(seen) << seen.error().message;
    EXPECT_FALSE(seen->compressed);
    EXPECT_EQ(hex(j.game_side.reader().packet_of(*seen)->packet), hex(mid));
}

TEST(RelayFrames, PacketsTheRelaysReadStillWorkWhenFramesPassThrough) {
    Joined j(64, 64);
    auto sessions = j.proxy.proxy().sessions_snapshot();
    ASSERT_EQ(sessions.size(), 1U);
    // A compressed client information (play 14), as long as the game reads one, is read
    // whole and recorded.
    const Bytes settings = raw_packet(14, patterned(max_client_information_bytes));
    ASSERT_TRUE(
        write_raw(j.client.connection().writer().stream(), network_frame(level9_body(settings))));
    auto seen = j.game_side.reader().read_frame();
    ASSERT_TRUE(seen) << seen.error().message;
    EXPECT_EQ(hex(j.game_side.reader().packet_of(*seen)->packet), hex(settings));
    {
        std::lock_guard lock(sessions[0]->state_mutex);
        EXPECT_EQ(sessions[0]->state.client_information, patterned(max_client_information_bytes));
    }
    // A game's start configuration (play 120) is noted, then a play disconnect ends the
    // session.
    ASSERT_TRUE(j.game_side.write_packet(raw_packet(120)));
    EXPECT_EQ(j.client.read()->id, 120);
    {
        std::lock_guard lock(sessions[0]->state_mutex);
        EXPECT_TRUE(sessions[0]->state.start_configuration_sent);
    }
    ASSERT_TRUE(j.game_side.write_packet(raw_packet(32, Bytes{8, 0, 2, 'n', 'o'})));
    EXPECT_EQ(j.client.read()->id, 32);
    EXPECT_TRUE(j.client.closed());
    EXPECT_TRUE(j.proxy.log().wait_for("Steve left through the proxy"));
}

}  // namespace
}  // namespace velmora::server::proxy
