// Resumes of held players against the test engine: the replay a new game connection gets,
// one resume per session, retries and giving up, the game's refusal and the quiet stops.
#include <atomic>

#include "pipe_session.hpp"
#include "proxy_harness.hpp"
#include "velmora/protocol/packet_writer.hpp"

namespace velmora::server::proxy {
namespace {

using namespace velmora::server::proxy::testing;
using Bytes = std::vector<std::uint8_t>;

// Two lower-case digits per byte, the form of the engine's "body" field: {1, 2, 3} gives "010203",
// so expected and recorded packets can be compared as text.
std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (const auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// Only the channel is written as a protocol string; `rest` follows as raw bytes. A caller whose
// content needs a length puts it there itself, as "\x07vanilla" does with 7 for the seven letters.
Bytes payload(std::string_view channel, std::string_view rest) {
    protocol::PacketWriter out;
    out.write_string(channel);
    out.write_bytes(std::span(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()));
    return std::move(out).into_bytes();
}

// The next packet with `id`, skipping the engine's keep-alives and the like.
std::optional<protocol::RawPacket> read_until(Client& client, std::int32_t id) {
    // Gives up after 50 packets, so a steady flow of others can't keep the test here for good.
    // Skipped packets are consumed, so calls must follow the order in which the packets are sent.
    for (int i = 0; i < 50; ++i) {
        auto packet = client.read();
        if (!packet) return std::nullopt;
        if (packet->id == id) return *packet;
    }
    return std::nullopt;
}

// Null for an empty list as well as for several sessions, so the caller's assertion fails rather
// than the test going on with an arbitrary one.
std::shared_ptr<ProxySession> only_session(PlayerProxy& proxy) {
    const auto sessions = proxy.sessions_snapshot();
    return sessions.size() == 1 ? sessions.front() : nullptr;
}

// Takes the state lock anew for each try and frees it between tries, so the proxy can make the
// awaited change. The cast lets a predicate return a member that converts to bool only explicitly.
template <typename F>
bool state_becomes(ProxySession& session, F&& f) {
    return eventually([&] {
        std::lock_guard lock(session.state_mutex);
        return static_cast<bool>(f(session.state));
    });
}

// What the engine read on its connections after the `n`th forwarding answer, as
// "state id body" lines.
std::vector<std::string> records_after_forwarding(const Engine& engine, std::size_t n,
                                                  std::size_t count) {
    // Records with a "forwarding" field act as dividers: with n = 2, only what lies between the
    // second and a third is collected. What a connection sends before its own forwarding answer
    // falls under the previous number. On a timeout the short list is returned, so callers check
    // the size.
    std::vector<std::string> out;
    (void)eventually([&] {
        // Each try reads the records from the start, so without this the lines of earlier tries
        // would be there twice.
        out.clear();
        std::size_t seen = 0;
        for (const auto& r : engine.records()) {
            if (r.contains("forwarding")) {
                ++seen;
                continue;
            }
            if (seen == n)
                out.push_back(fmt::format("{} {} {}", r.value("state", ""), r.value("id", -1),
                                          r.value("body", "")));
        }
        return out.size() >= count;
    });
    return out;
}

TEST(SessionResume, ACrashHoldsThePlayerAndTheNextRunGetsThemBackWithTheirSettings) {
    Engine engine;
    Proxy proxy(PlayerProxyConfig{.game_addr = engine.address(), .compression_threshold = -1});
    Client client(proxy.port());
    client.log_in();
    ASSERT_TRUE(read_until(client, 3));  // the game's finish of configuration
    const Bytes information{1, 2, 3};
    const auto brand = payload("minecraft:brand", "\x07vanilla");
    client.send(raw_packet(0, information));
    client.send(raw_packet(2, brand));
    // The explicit 11 is 5 + 1 + 5: without it the string would end at the zero byte between the
    // two channels. They are sent as b:two, a:one and expected back in sorted order, which shows
    // that the replay is built from a kept set and is not a copy of the packet.
    client.send(raw_packet(2, payload("minecraft:register", std::string("b:two\0a:one", 11))));
    client.send(raw_packet(3));
    ASSERT_TRUE(read_until(client, 50));
    const Bytes chat{7, 7};
    client.send(raw_packet(10, chat));
    const auto session = only_session(proxy.proxy());
    ASSERT_TRUE(session);
    // The chat session must be in the record before the connection is broken, or the resume would
    // have nothing to replay for it.
    ASSERT_TRUE(state_becomes(*session, [](const HoldState& s) { return s.chat_session; }));

    // The game's connection breaks: the player goes back to configuration and waits there.
    {
        // Only the connection is cut. The engine keeps running and takes the second login too, so
        // its records hold both connections one after the other.
        std::lock_guard lock(session->state_mutex);
        session->state.game_stream->shutdown();
    }
    ASSERT_TRUE(read_until(client, 120));
    EXPECT_TRUE(proxy.log().wait_for("Holding Steve while the game restarts"));
    client.send(raw_packet(16));
    // The hold is settled once the client's packet 16 has cleared both flags; the next run is
    // started only then, so this test doesn't depend on a resume waiting for the client.
    ASSERT_TRUE(state_becomes(*session, [](const HoldState& s) {
        return s.held && !s.start_configuration_sent && !s.client_in_play;
    }));

    // The next run comes up.
    proxy.proxy().set_game_state(GameState{std::nullopt, 1, ProxyMode::Waiting});
    proxy.proxy().game_up();
    ASSERT_TRUE(read_until(client, 3));
    EXPECT_TRUE(proxy.log().wait_for("Steve is back in the game"));
    client.send(raw_packet(3));
    ASSERT_TRUE(read_until(client, 50));

    // The order matters: settings, brand and channels belong to configuration and must precede its
    // packet 3, while the chat session is a play packet and can only follow it.
    const std::vector<std::string> expected{
        "login 3 ",
        "configuration 0 " + hex(information),
        "configuration 2 " + hex(brand),
        "configuration 2 " + hex(payload("minecraft:register", std::string("a:one\0b:two", 11))),
        "configuration 3 ",
        "play 10 " + hex(chat),
    };
    const auto second = records_after_forwarding(engine, 2, expected.size());
    ASSERT_GE(second.size(), expected.size());
    // Compares the first six lines, as later packets may follow them. The size check above keeps
    // the iterator in range; the 6 has to change together with the expected list.
    EXPECT_EQ(std::vector(second.begin(), second.begin() + 6), expected);
}

TEST(SessionResume, APlayerHeldAtAdmissionJoinsOnceWhenTheGameAccepts) {
    Engine engine;
    Proxy proxy(PlayerProxyConfig{.game_addr = engine.address(), .compression_threshold = -1},
                ProxyMode::Waiting);
    Client client(proxy.port());
    client.log_in();
    EXPECT_TRUE(proxy.log().wait_for("Holding Steve until the game accepts them"));
    const auto session = only_session(proxy.proxy());
    ASSERT_TRUE(session);

    // A keep-alive while held, answered by the client: the answer stays with the proxy.
    proxy.proxy().keep_alive_pass(platform::Clock::system().now() + std::chrono::seconds(6));
    auto keep_alive = client.read();
    ASSERT_TRUE(keep_alive);
    ASSERT_EQ(keep_alive->id, 4);
    // Sends the same body back, since that is what identifies the keep-alive being answered.
    client.send(raw_packet(4, keep_alive->body));
    ASSERT_TRUE(state_becomes(*session, [](const HoldState& s) { return !s.pending_keep_alive; }));

    // The supervisor's resumes and the housekeeping's, all at once.
    std::vector<std::thread> starters;
    // Threads 0 and 2 ask for a resume 50 times each, threads 1 and 3 run 50 housekeeping passes
    // each. Thread 0 brings the game up in its first round, so requests can fall before, during
    // and after the change.
    for (int t = 0; t < 4; ++t)
        starters.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                if (t == 0 && i == 0) proxy.proxy().game_up();
                if (t % 2 == 0)
                    session->spawn_resume();
                else
                    proxy.proxy().keep_alive_pass(platform::Clock::system().now());
            }
        });
    for (auto& s : starters) s.join();
    ASSERT_TRUE(read_until(client, 3));
    EXPECT_TRUE(proxy.log().wait_for("Steve is back in the game"));
    // One forwarding answer means one login: the first must exist and a second must not, however
    // many of the 200 calls found the player held.
    EXPECT_TRUE(engine.forwarding_record(1));
    EXPECT_FALSE(engine.forwarding_record(2)) << "a second resume logged the player in again";
    for (const auto& r : engine.records())
        EXPECT_FALSE(r.value("state", "") == "configuration" && r.value("id", -1) == 4)
            << "the proxy's keep-alive answer reached the game";
}

TEST(SessionResume, WhileTheGameFailsLoginsTheResumeRetriesTwiceASecondThenGivesUp) {
    Engine engine(nlohmann::json{{"game_login", "drop"}});
    for (const bool port_closed : {false, true}) {
        SCOPED_TRACE(port_closed ? "nothing listens" : "the game drops each login");
        // With the closed port the connection itself fails, with the engine it is the login that
        // fails; both must take the same path of retries, warning and kick.
        const auto address = port_closed ? loopback(closed_port()) : engine.address();
        PipeProxy proxy(
            PlayerProxyConfig{.hold_limit = std::chrono::seconds(2), .game_addr = address});
        auto player = proxy.add_player();
        player.session->spawn_resume();
        // Tries at 0, 0.5, 1 and 1.5 s; a fifth at 2 s would be past the hold deadline.
        for (int sleeps = 1; sleeps <= 3; ++sleeps) {
            // The resume must already be asleep when the clock moves. If the clock moved first,
            // the sleep would start from the later time and the tries would no longer fall at the
            // half seconds.
            ASSERT_TRUE(proxy.wait_for_sleeps(sleeps));
            proxy.clock().advance(std::chrono::milliseconds(500));
        }
        const auto warning = proxy.log().wait_for("Steve can't be put back in the game: ");
        ASSERT_TRUE(warning);
        EXPECT_EQ(warning->level, "WARN");
        auto kick = player.far->read_packet();
        ASSERT_TRUE(kick);
        EXPECT_EQ(kick->id, 2);
        EXPECT_EQ(disconnect_key(*kick), "velmora.proxy.unavailable");
        // Three sleeps for four tries: after the fourth, at 1.5 s, the resume gives up at once and
        // doesn't sleep towards a deadline it can't use.
        EXPECT_EQ(proxy.clock().sleeps(), 3);
        // The kick is written before the session leaves the list.
        EXPECT_TRUE(eventually([&] { return proxy.proxy().sessions_snapshot().empty(); }));
    }
    // The engine outlives both rounds, yet the count is that of the first alone, one record per
    // dropped login, as the closed port never leads to the engine.
    std::size_t login_starts = 0;
    for (const auto& r : engine.records())
        if (r.value("state", "") == "login") ++login_starts;
    EXPECT_EQ(login_starts, 4U);
}

TEST(SessionResume, TheGamesRefusalSendsThePlayerAwayWithItsReason) {
    Engine engine(nlohmann::json{{"game_login", "refuse"}});
    PipeProxy proxy(PlayerProxyConfig{.game_addr = engine.address()});
    auto player = proxy.add_player();
    player.session->spawn_resume();
    auto kick = player.far->read_packet();
    ASSERT_TRUE(kick);
    EXPECT_EQ(kick->id, 2);
    // A held player is in configuration, where the reason is an NBT compound with a "text" entry,
    // so the expected value is built as one.
    protocol::PacketReader in(kick->body);
    core::NbtCompound reason;
    reason.insert("text", core::NbtTag::of_string("You are not white-listed on this server!"));
    EXPECT_EQ(*in.read_nbt(), std::optional(core::NbtTag(std::move(reason))));
    EXPECT_TRUE(player.with_state([](HoldState& s) { return s.closed; }));
    // A refusal is an answer from the game, not a failure to reach it, so it must not log the
    // warning that giving up does.
    EXPECT_TRUE(proxy.log().lines().empty());
}

TEST(SessionResume, AResumeThatFindsTheGameGoneAgainStopsQuietlyAndALaterPassRetries) {
    Engine engine(nlohmann::json{{"game_login", "drop"}});
    PipeProxy proxy(PlayerProxyConfig{.game_addr = engine.address()});
    auto player = proxy.add_player();
    player.session->spawn_resume();
    // The first login has failed and the resume is asleep before its next try, so the change of
    // state below finds it in the middle of its work.
    ASSERT_TRUE(proxy.wait_for_sleeps(1));
    proxy.proxy().set_game_state(GameState{std::nullopt, 1, ProxyMode::Waiting});  // a restart
    proxy.clock().advance(std::chrono::milliseconds(500));
    // `connecting` marks a running resume. It has to clear when this one stops, or the later pass
    // could not start another; the player stays held and is not kicked.
    ASSERT_TRUE(state_becomes(*player.session, [](const HoldState& s) { return !s.connecting; }));
    EXPECT_TRUE(player.with_state([](HoldState& s) { return s.held && !s.closed; }));
    EXPECT_TRUE(proxy.log().lines().empty());

    // The next run: the housekeeping pass starts a new resume, in the new epoch.
    proxy.proxy().set_game_state(GameState{std::nullopt, 2, ProxyMode::Accepting});
    proxy.proxy().keep_alive_pass(proxy.clock().now());
    // Two logins: the one before the restart and the first of the new resume. The clock isn't
    // moved again, so the new resume stays asleep after its failure and adds no third.
    EXPECT_TRUE(eventually([&] {
        std::size_t login_starts = 0;
        for (const auto& r : engine.records())
            if (r.value("state", "") == "login") ++login_starts;
        return login_starts == 2;
    }));
}

TEST(SessionResume, TheResumeWaitsForTheClientToSettleInConfiguration) {
    Engine engine;
    for (const bool settles : {true, false}) {
        SCOPED_TRACE(settles ? "the client acknowledges" : "it never does");
        PipeProxy proxy(PlayerProxyConfig{.game_addr = engine.address()});
        auto player = proxy.add_player();
        // Puts the player between the two states: told to go back to configuration but still in
        // play, as the acknowledgement hasn't come. A game connection attached now would send
        // configuration packets to a client still reading play ones.
        player.with_state([](HoldState& s) {
            s.client_in_play = true;
            s.start_configuration_sent = true;
        });
        player.session->spawn_resume();
        // Ensures that the resume is blocked on the clock before the acknowledgement or the time
        // arrives, so the wait itself is tested in both rounds.
        ASSERT_TRUE(eventually([&] { return proxy.clock().waits() > 0; }));
        if (settles) {
            (void)player.feed(16);  // the configuration acknowledgement
            EXPECT_TRUE(proxy.log().wait_for("Steve is back in the game"));
            auto finish = player.far->read_packet();
            ASSERT_TRUE(finish);
            EXPECT_EQ(finish->id, 3);
            continue;
        }
        // Without an acknowledgement only time can end the wait; ten seconds on the manual clock
        // bring the player to the same kick as a game that can't be reached.
        proxy.clock().advance(std::chrono::seconds(10));
        EXPECT_TRUE(proxy.log().wait_for(
            "Steve can't be put back in the game: the client did not enter configuration"));
        auto kick = player.far->read_packet();
        ASSERT_TRUE(kick);
        EXPECT_EQ(kick->id, 2);
        EXPECT_EQ(disconnect_key(*kick), "velmora.proxy.unavailable");
    }
}

}  // namespace
}  // namespace velmora::server::proxy
