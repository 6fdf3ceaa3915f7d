// Players admitted with a session, against the test engine: the join and relay both ways,
// the hold on a shutdown kick and the hold of a player the game cannot take.
#include "proxy_harness.hpp"
#include "velmora/server/proxy/proxy_session.hpp"
#include "velmora/server/proxy/session_admission.hpp"

namespace velmora::server::proxy {
namespace {

using namespace velmora::server::proxy::testing;
using protocol::ClientboundLoginPacket;

// The threshold given here is the proxy's setting; the engine's own compression is set separately
// through its "game_compression" option, so a test can make the two sides differ.
PlayerProxyConfig session_config(const Engine& engine, std::int32_t threshold) {
    return PlayerProxyConfig{.game_addr = engine.address(), .compression_threshold = threshold};
}

// Looks at the engine's records up to 200 times, 10 ms apart, because a packet reaches them some
// time after the client has sent it. A match needs the play state, the id and the whole body in
// lower-case hex. A field absent from a record reads as "" or -1, so a record without a state
// can't match.
bool engine_saw(const Engine& engine, std::int32_t id, std::string_view body_hex) {
    for (int i = 0; i < 200; ++i) {
        for (const auto& r : engine.records())
            if (r.value("state", "") == "play" && r.value("id", -1) == id &&
                r.value("body", "") == body_hex)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(SessionRelay, JoinRelaysBothWaysAtEitherThreshold) {
    for (const std::int32_t threshold : {-1, 0, 64}) {
        SCOPED_TRACE(threshold);
        // A new engine and proxy for each threshold keep the records, log lines and session list
        // of one round out of the next.
        Engine engine(nlohmann::json{{"game_compression", 256}});
        Proxy proxy(session_config(engine, threshold));
        Client client(proxy.port());
        client.log_in();
        ASSERT_EQ(client.read()->id, 3);
        // Packet 3 answers the finish of configuration that was just read; the next packet the
        // client reads, 50, already belongs to play.
        client.send(raw_packet(3));
        ASSERT_EQ(client.read()->id, 50);
        EXPECT_EQ(client.read()->id, 38);  // the engine's keep-alive reaches the player
        const std::vector<std::uint8_t> big(300, 0xab);
        client.send(raw_packet(27, big));  // over both thresholds: compressed on each side
        // 300 bytes of 0xab become 600 hex digits. Comparing the whole body shows that the packet
        // came through uncut and unchanged, which its id alone would not.
        std::string big_hex;
        for (int i = 0; i < 300; ++i) big_hex += "ab";
        EXPECT_TRUE(engine_saw(engine, 27, big_hex));
        EXPECT_TRUE(proxy.log().wait_for("Steve joined through the proxy (UUID "));
        ASSERT_EQ(proxy.proxy().sessions_snapshot().size(), 1U);
        client.connection().writer().stream().shutdown();
        EXPECT_TRUE(proxy.log().wait_for("Steve left through the proxy"));
        // The list is read once, without polling, so this relies on the session leaving the list
        // before the "left" line is logged.
        EXPECT_TRUE(proxy.proxy().sessions_snapshot().empty());
    }
}

// What the end of the game connection does to a joined player.
TEST(SessionRelay, GameEndHoldsOnShutdownKickOrDropAndForwardsOtherKicks) {
    // `login` selects how the engine behaves, `stopping` puts the proxy into Stopping before the
    // join, and `held` is the expected outcome.
    struct Case {
        const char* login;
        bool stopping;
        bool held;
    };
    // The same shutdown kick appears twice: it leads to a hold while the proxy runs normally, but
    // is passed on when the proxy is stopping, as no next run is to be waited for. A lost
    // connection also holds; an ordinary kick does not.
    for (const auto& c : {Case{"shutdown_kick", false, true}, Case{"shutdown_kick", true, false},
                          Case{"drop_after_join", false, true}, Case{"kick", false, false}}) {
        SCOPED_TRACE(std::string(c.login) + (c.stopping ? " stopping" : ""));
        const bool stopping = c.stopping;
        Engine engine(nlohmann::json{{"game_login", c.login}});
        Proxy proxy(session_config(engine, -1));
        Client client(proxy.port());
        client.log_in();
        ASSERT_EQ(client.read()->id, 3);
        // Set before the client's packet 3 lets the join go on, so the mode is already in place
        // when the game's kick arrives.
        if (stopping) proxy.proxy().set_game_state(GameState{std::nullopt, 1, ProxyMode::Stopping});
        client.send(raw_packet(3));
        ASSERT_EQ(client.read()->id, 50);
        if (!c.held) {
            // Without a hold the player gets the kick as play packet 32 and is then disconnected.
            EXPECT_EQ(client.read()->id, 32);
            EXPECT_TRUE(client.closed());
            EXPECT_TRUE(proxy.log().wait_for("Steve left through the proxy"));
            continue;
        }
        EXPECT_EQ(client.read()->id, 120);  // back to configuration, held
        EXPECT_TRUE(proxy.log().wait_for("Holding Steve while the game restarts"));
        client.send(raw_packet(16));
        const auto sessions = proxy.proxy().sessions_snapshot();
        ASSERT_EQ(sessions.size(), 1U);
        for (int i = 0; i < 200; ++i) {
            {
                // The lock lasts only for the look at the flag. Keeping it through the sleep would
                // block the proxy from recording the acknowledgement the loop waits for.
                std::lock_guard lock(sessions[0]->state_mutex);
                if (!sessions[0]->state.client_in_play) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // If the loop above ran out of tries, the checks below fail. Declared last, this lock is
        // released before the client and proxy are torn down.
        std::lock_guard lock(sessions[0]->state_mutex);
        EXPECT_TRUE(sessions[0]->state.held);
        EXPECT_FALSE(sessions[0]->state.start_configuration_sent);
        EXPECT_FALSE(sessions[0]->state.client_in_play);
        EXPECT_FALSE(sessions[0]->state.game_writer);
    }
}

TEST(SessionRelay, PlayerTheGameCannotTakeIsHeldAndItsPacketsDropped) {
    Engine engine;
    Proxy proxy(session_config(engine, -1), ProxyMode::Waiting);
    Client client(proxy.port());
    client.log_in();
    EXPECT_TRUE(proxy.log().wait_for("Holding Steve until the game accepts them"));
    // Packet 0 carries the client's settings. They can't be relayed without a game connection, so
    // the body {5} has to turn up in the hold record, from which a later resume can replay it.
    client.send(raw_packet(0, std::vector<std::uint8_t>{5}));
    const auto sessions = proxy.proxy().sessions_snapshot();
    ASSERT_EQ(sessions.size(), 1U);
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(sessions[0]->state_mutex);
            if (sessions[0]->state.client_information) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard lock(sessions[0]->state_mutex);
        EXPECT_EQ(sessions[0]->state.client_information, std::vector<std::uint8_t>{5});
        EXPECT_TRUE(sessions[0]->state.held);
    }
    EXPECT_TRUE(engine.records().empty());  // no login reached the engine
}

TEST(SessionRelay, LoginsThatEndWithoutASession) {
    {
        SCOPED_TRACE("the game refuses");
        Engine engine(nlohmann::json{{"game_login", "refuse"}});
        Proxy proxy(session_config(engine, -1));
        Client client(proxy.port());
        client.handshake(777, 2);
        // The login is sent step by step here so that the test reads the proxy's answer itself.
        client.send(protocol::ServerboundLoginPacket{
            protocol::ServerboundLoginPacket::LoginStart{
                "Steve",
                {}}}.encode());
        auto answer = client.read_login();
        ASSERT_TRUE(std::holds_alternative<ClientboundLoginPacket>(answer));
        // get_if gives null for any other login packet, and the assertion below then stops the
        // test before the reason is read.
        const auto* refusal = std::get_if<ClientboundLoginPacket::Disconnect>(
            &std::get<ClientboundLoginPacket>(answer).value);
        ASSERT_NE(refusal, nullptr);
        // The player is still logging in, so the reason arrives as JSON text; a held player
        // refused later gets it as NBT.
        EXPECT_EQ(refusal->reason_json, R"({"text":"You are not white-listed on this server!"})");
        EXPECT_TRUE(proxy.proxy().sessions_snapshot().empty());
    }
    {
        SCOPED_TRACE("no login acknowledgement");
        Engine engine;
        Proxy proxy(session_config(engine, -1));
        Client client(proxy.port());
        client.handshake(777, 2);
        client.send(protocol::ServerboundLoginPacket{
            protocol::ServerboundLoginPacket::LoginStart{
                "Steve",
                {}}}.encode());
        ASSERT_TRUE(std::holds_alternative<ClientboundLoginPacket>(client.read_login()));
        client.send(raw_packet(2, std::vector<std::uint8_t>{0}));  // a query answer instead
        // Waiting for the close first means the session list and the log are examined after the
        // proxy has given the login up.
        EXPECT_TRUE(client.closed());
        EXPECT_TRUE(proxy.proxy().sessions_snapshot().empty());
        // A login that was never acknowledged must not leave a joined, left or held line naming
        // the player.
        for (const auto& line : proxy.log().lines())
            EXPECT_EQ(line.message.find("Steve"), std::string::npos);
    }
}

}  // namespace
}  // namespace velmora::server::proxy
