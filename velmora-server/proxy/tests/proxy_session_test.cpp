// The session's own rules over in-memory pipes: the client packets it watches, the replay and
// the attach conditions.
#include <gtest/gtest.h>

#include "velmora/protocol/connection/memory.hpp"
#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packet_writer.hpp"
#include "velmora/server/proxy/player_proxy.hpp"
#include "velmora/server/proxy/proxy_session.hpp"
#include "velmora/server/proxy/session_admission.hpp"
#include "velmora/testing/manual_clock.hpp"

namespace velmora::server::proxy {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a custom payload body: the channel as a length-prefixed string, then the raw bytes. No
// length is written for the rest, so it runs to the end of the packet, and embedded NULs survive
// because the view carries its own size.
Bytes payload(std::string_view channel, std::string_view rest) {
    protocol::PacketWriter out;
    out.write_string(channel);
    out.write_bytes(std::span(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()));
    return std::move(out).into_bytes();
}

// The two ends of one in-memory pipe: what is written to one end is read at the other.
struct PipeConnection {
    protocol::Connection near;
    protocol::Connection far;
};

PipeConnection pipe_connection() {
    auto [a, b] = protocol::MemoryPipe::create();
    return {*protocol::Connection::create(protocol::Stream(std::move(a))),
            *protocol::Connection::create(protocol::Stream(std::move(b)))};
}

// A session whose player is the test itself. The session gets the writing half of the near end,
// while the reading half stays in client_reader, so no relay takes packets from the client and
// tests hand them over with feed(). What the session sends to the player is read from client_far.
// The session starts held, at generation 0.
class SessionFixture : public ::testing::Test {
  protected:
    SessionFixture() {
        proxy = std::make_shared<PlayerProxy>(PlayerProxyConfig{.clock = &clock});
        // 7 is the epoch that attach_game() and kick_if_held() are checked against in the tests
        // below.
        proxy->set_game_state(GameState{std::nullopt, 7, ProxyMode::Accepting});
        auto pipes = pipe_connection();
        client_far.emplace(std::move(pipes.far));
        // The second handle has to be taken before split(), which moves the connection away.
        auto handle = pipes.near.reader().stream().try_clone();
        auto [reader, writer] = std::move(pipes.near).split();
        client_reader.emplace(std::move(reader));
        session = std::make_shared<ProxySession>(*proxy, std::move(writer), std::move(*handle),
                                                 protocol::GameProfile{{}, "Steve", {}},
                                                 "127.0.0.1", 2, false);
        proxy->add_session(session);
    }
    ~SessionFixture() override { session->close(); }

    // Runs one client packet through the session's rules with both mutexes held, client_mutex
    // first. Only the verdict comes back: a packet judged to be forwarded is not written to any
    // game.
    ClientPacketVerdict feed(std::int32_t id, const Bytes& body) {
        std::lock_guard client_lock(session->client_mutex);
        std::lock_guard state_lock(session->state_mutex);
        return watch_client_packet(*session, protocol::RawPacket{id, body});
    }

    velmora::testing::ManualClock clock;
    std::shared_ptr<PlayerProxy> proxy;
    std::optional<protocol::Connection> client_far;
    std::optional<protocol::ConnectionReader> client_reader;
    std::shared_ptr<ProxySession> session;
};

TEST_F(SessionFixture, ChannelRegisterCapUnregisterAndBrand) {
    // While held is set, a player's packets are not forwarded, so the flag is cleared first.
    session->state.held = false;
    EXPECT_TRUE(
        feed(2, payload("minecraft:register", std::string("b:two\0\0a:one\0", 13))).forward);
    // The 13 bytes hold two names, a doubled NUL and a trailing one. The empty names between the
    // NULs are dropped, and the set puts a:one first although b:two came first.
    EXPECT_EQ(session->state.channels, (std::set<std::string>{"a:one", "b:two"}));
    (void)feed(2, payload("minecraft:register", "bad\xff"));
    // The byte 0xff can't occur in UTF-8; the name is kept with U+FFFD, three bytes long, in its
    // place.
    EXPECT_TRUE(session->state.channels.contains("bad\xEF\xBF\xBD"));
    // The loop counts the set, not its own rounds, because three names are already there. It ends
    // with the set exactly at the cap, so the next new name has to be ignored.
    for (int i = 0; session->state.channels.size() < max_registered_channels; ++i)
        (void)feed(2, payload("minecraft:register", "x:" + std::to_string(i)));
    (void)feed(2, payload("minecraft:register", "z:late"));
    EXPECT_FALSE(session->state.channels.contains("z:late"));
    (void)feed(2, payload("minecraft:unregister", std::string("a:one\0b:two", 11)));
    EXPECT_FALSE(session->state.channels.contains("a:one"));
    EXPECT_FALSE(session->state.channels.contains("b:two"));
    (void)feed(2, payload("minecraft:brand", "vanilla"));
    // The brand is stored as the bytes after the channel name, without the name itself.
    EXPECT_EQ(session->state.brand, (Bytes{'v', 'a', 'n', 'i', 'l', 'l', 'a'}));
}

TEST_F(SessionFixture, KeepsOnlySettingsTheGameWouldTake) {
    session->state.held = false;
    // A name as long as a whole payload may take is kept; then nothing more fits beside it.
    const std::string longest = "x:" + std::string(max_registered_channel_bytes - 2, 'n');
    (void)feed(2, payload("minecraft:register", longest + std::string(1, '\0') + "a:b"));
    // The longest name takes 2 + (max - 2) bytes, the whole allowance, so even the short a:b is
    // left out while the name before it stays.
    EXPECT_EQ(session->state.channels, (std::set<std::string>{longest}));
    (void)feed(2, payload("minecraft:unregister", longest));
    // Unregistering gives the bytes back, which the next step needs to start from an empty
    // allowance.
    EXPECT_TRUE(session->state.channels.empty());
    // Names fill the payload to the byte; the replay then fits what the game takes.
    const std::string half(max_registered_channel_bytes / 2 - 1, 'h');  // 16382 bytes
    (void)feed(2, payload("minecraft:register", "a" + half + std::string(1, '\0') + "b" + half +
                                                    std::string(1, '\0') + "c"));
    EXPECT_EQ(session->state.channels.size(), 2U);  // 16383 + 1 + 16383; "c" is a byte too many
    (void)feed(2,
               payload("minecraft:register", std::string(max_registered_channel_bytes + 1, 'z')));
    EXPECT_EQ(session->state.channels.size(), 2U);
    // The bound is one byte of packet id, 19 for the channel (a length byte and the 18 characters
    // of minecraft:register), then the names with their separators.
    for (const auto& packet : session->state.replay_packets())
        EXPECT_LE(packet.size(), 1 + 19 + max_registered_channel_bytes);

    struct Case {
        const char* name;
        bool in_play;
        std::int32_t id;
        // A pointer to member, so that one loop can check a different remembered setting for each
        // row.
        std::optional<Bytes> HoldState::*slot;
        std::size_t limit;
        bool on_brand_channel;  // the body is a payload on "minecraft:brand"
    };
    const Case cases[] = {
        {"configuration client information", false, 0, &HoldState::client_information,
         max_client_information_bytes, false},
        {"play client information", true, 14, &HoldState::client_information,
         max_client_information_bytes, false},
        {"chat session", true, 10, &HoldState::chat_session, max_chat_session_bytes, false},
        {"brand", false, 2, &HoldState::brand, max_brand_bytes, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The phase decides what an id means: client information is 0 in configuration and 14 in
        // play.
        session->state.client_in_play = c.in_play;
        // The limit counts only what is kept. For the brand that excludes the channel name, so the
        // body is wrapped after the text has been sized.
        const auto body = [&](std::size_t kept_size) {
            Bytes kept(kept_size, 'k');
            if (!c.on_brand_channel) return kept;
            return payload("minecraft:brand", std::string(kept.begin(), kept.end()));
        };
        (void)feed(c.id, body(c.limit));
        ASSERT_TRUE(session->state.*c.slot);
        EXPECT_EQ((session->state.*c.slot)->size(), c.limit);
        // One byte more is the game's to refuse; the last value it took stays for the replay.
        EXPECT_TRUE(feed(c.id, body(c.limit + 1)).forward);
        EXPECT_EQ((session->state.*c.slot)->size(), c.limit);
    }
}

TEST_F(SessionFixture, WhatIsForwardedAndWhatChangesState) {
    struct Case {
        const char* name;
        bool held;
        bool in_play;
        bool finish_sent;
        // The number of the keep-alive still to be answered. The answer is eight bytes,
        // big-endian: a body ending in 1, 2 is 0x0102 and is swallowed as the proxy's own, while
        // one ending in 1, 3 is 0x0103 and goes on to the game.
        std::optional<std::int64_t> pending;
        std::int32_t id;
        Bytes body;
        bool forward;
        bool in_play_after;
    };
    const std::vector<Case> cases{
        {"finish ack without finish", false, false, false, {}, 3, {}, false, false},
        {"finish ack after finish", false, false, true, {}, 3, {}, true, true},
        {"own keep-alive answer",
         false,
         false,
         false,
         0x0102,
         4,
         {0, 0, 0, 0, 0, 0, 1, 2},
         false,
         false},
        {"other keep-alive answer",
         false,
         false,
         false,
         0x0102,
         4,
         {0, 0, 0, 0, 0, 0, 1, 3},
         true,
         false},
        {"held player's packet", true, false, false, {}, 0, {1}, false, false},
        {"play packet", false, true, false, {}, 27, {1}, true, true},
        {"configuration ack in play", false, true, false, {}, 16, {}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every flag is set again for each row, since a packet can change them: the accepted
        // finish ack leaves client_in_play true.
        session->state.held = c.held;
        session->state.client_in_play = c.in_play;
        session->state.finish_configuration_sent = c.finish_sent;
        session->state.pending_keep_alive = c.pending;
        const auto verdict = feed(c.id, c.body);
        EXPECT_EQ(verdict.forward, c.forward);
        // Holding a packet back is not a failure; the two are separate parts of the verdict.
        EXPECT_FALSE(verdict.failed);
        EXPECT_EQ(session->state.client_in_play, c.in_play_after);
    }
    // A held player that finishes configuration is sent straight back to it.
    session->state.held = true;
    session->state.client_in_play = false;
    session->state.finish_configuration_sent = true;
    // Read before the packet is fed, so that the change of signal can be seen afterwards.
    const auto signal = session->transition_signal.load();
    EXPECT_FALSE(feed(3, {}).forward);
    EXPECT_TRUE(session->state.start_configuration_sent);
    EXPECT_NE(session->transition_signal.load(), signal);
    // 120 is the play packet that starts configuration again; it goes out on the client's own
    // connection.
    EXPECT_EQ(client_far->read_packet()->id, 120);
}

TEST_F(SessionFixture, AttachReplaysSettingsInOrderBeforeAnythingElse) {
    session->state.client_information = Bytes{9};
    session->state.brand = Bytes{'v'};
    session->state.channels = {"b:two", "a:one"};
    auto game = pipe_connection();
    ASSERT_TRUE(session->attach_game(std::move(game.near), 7, 0, true));
    EXPECT_FALSE(session->state.held);
    // A successful attach raises the generation from 0 to 1, so a call still carrying 0 no longer
    // matches.
    EXPECT_EQ(session->state.generation, 1U);
    // The replay stays pending after these packets, because its last part waits for the play
    // login, as the next test shows.
    EXPECT_TRUE(session->state.replay_pending);
    std::vector<std::pair<std::int32_t, Bytes>> seen;
    for (int i = 0; i < 4; ++i) {
        auto p = game.far.read_packet();
        ASSERT_TRUE(p);
        seen.emplace_back(p->id, p->body);
    }
    EXPECT_EQ(seen[0].first, 3);  // login acknowledged
    EXPECT_EQ(seen[1], (std::pair<std::int32_t, Bytes>{0, Bytes{9}}));
    EXPECT_EQ(seen[2].second, payload("minecraft:brand", "v"));
    // The names go out in set order, joined by a single NUL with none at the end: 5 + 1 + 5 = 11
    // bytes.
    EXPECT_EQ(seen[3].second, payload("minecraft:register", std::string("a:one\0b:two", 11)));
}

// A chat session is a play packet, so it can't be replayed with the configuration settings. It is
// held until the game's play login (50) has passed to the client, and then sent to the game as
// packet 10.
TEST_F(SessionFixture, AfterAResumeTheChatSessionFollowsThePlayLogin) {
    session->state.chat_session = Bytes{4, 2};
    auto game = pipe_connection();
    ASSERT_TRUE(session->attach_game(std::move(game.near), 7, 0, true));
    EXPECT_EQ(game.far.read_packet()->id, 3);  // login acknowledged; nothing to replay
    ASSERT_TRUE(game.far.write_packet(encode_packet(3, {})));
    // Waiting for the finish packet here matters: an acknowledgement fed before the session has
    // marked the finish as sent would be dropped and the client would not enter play.
    EXPECT_EQ(client_far->read_packet()->id, 3);
    (void)feed(3, {});  // the client acknowledges and is in play
    ASSERT_TRUE(game.far.write_packet(encode_packet(50, Bytes{1})));
    EXPECT_EQ(client_far->read_packet()->id, 50);
    // Since feed() forwards nothing, the client's acknowledgement never reaches this end, and the
    // chat session is the next packet to read.
    auto chat = game.far.read_packet();
    ASSERT_TRUE(chat);
    EXPECT_EQ(*chat, (protocol::RawPacket{10, Bytes{4, 2}}));
    // The relay works on another thread, so the flag is read under the state's mutex.
    std::lock_guard lock(session->state_mutex);
    EXPECT_FALSE(session->state.replay_pending);
}

TEST_F(SessionFixture, AttachRefusedOutsideItsConditions) {
    struct Case {
        const char* name;
        std::uint64_t epoch;
        std::uint64_t generation;
        std::chrono::seconds wait;
    };
    // The clock is moved on and never back, so the row that passes the hold limit has to come
    // last. Its epoch and generation are right, which leaves time as the only ground for refusal.
    for (const auto& c : {Case{"other epoch", 6, 0, {}}, Case{"other generation", 7, 1, {}},
                          Case{"hold limit passed", 7, 0, std::chrono::seconds(60)}}) {
        SCOPED_TRACE(c.name);
        clock.advance(c.wait);
        // Each attempt needs a new pipe because attach_game() takes the connection by move.
        auto game = pipe_connection();
        EXPECT_FALSE(session->attach_game(std::move(game.near), c.epoch, c.generation, false));
        EXPECT_TRUE(session->state.held);
        EXPECT_EQ(session->state.generation, 0U);
    }
}

TEST_F(SessionFixture, KickReachesOnlyAHeldPlayerOfTheSameEpochAndGeneration) {
    const auto text = core::NbtTag::of_string("bye");
    session->kick_if_held(text, 6, 0);  // another run's kick
    session->kick_if_held(text, 7, 1);  // an older hold's kick
    EXPECT_FALSE(session->state.closed);
    // These two flags together describe a client that was in play and has been told to return to
    // configuration. The kick must then use configuration's disconnect, id 2, and not the one for
    // play.
    session->state.start_configuration_sent = true;
    session->state.client_in_play = true;
    session->kick_if_held(text, 7, 0);
    EXPECT_TRUE(session->state.closed);
    auto kick = client_far->read_packet();
    ASSERT_TRUE(kick);
    EXPECT_EQ(kick->id, 2);  // mid-way back to configuration
    protocol::PacketReader in(kick->body);
    EXPECT_EQ(*in.read_nbt(), std::optional(text));
    EXPECT_TRUE(proxy->sessions_snapshot().empty());
}

TEST_F(SessionFixture, CloseIsOnceAndRemovesTheSession) {
    // The fixture registered the session; without this check the empty snapshot below would prove
    // nothing.
    ASSERT_EQ(proxy->sessions_snapshot().size(), 1U);
    session->close();
    session->close();
    EXPECT_TRUE(session->state.closed);
    EXPECT_TRUE(proxy->sessions_snapshot().empty());
    // Closing also ends the reading half kept by the test, so the read fails instead of waiting
    // for a packet.
    EXPECT_FALSE(client_reader->read_packet());
}

}  // namespace
}  // namespace velmora::server::proxy
