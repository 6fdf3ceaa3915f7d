// The proxy's housekeeping pass on a manual clock: keep-alives to held clients, hold
// time-outs and what a failed keep-alive does.
#include "pipe_session.hpp"

namespace velmora::server::proxy {
namespace {

using namespace velmora::server::proxy::testing;

// Takes the next packet off the player's end of the pipe, so each call uses up one keep-alive and
// the order of calls matters. The eight bytes are read with the highest first, in an unsigned
// value so that the shifts are well defined. A failure is added by hand and 0 returned, since the
// ASSERT macros cannot be used in a function that returns a value.
std::int64_t keep_alive_id(PipePlayer& player) {
    auto packet = player.far->read_packet();
    if (!packet || packet->id != 4 || packet->body.size() != 8) {
        ADD_FAILURE() << "no keep-alive";
        return 0;
    }
    std::uint64_t id = 0;
    for (const auto b : packet->body) id = (id << 8U) | b;
    return static_cast<std::int64_t>(id);
}

TEST(KeepAlive, HeldClientsGetOneEveryFiveSecondsWithIdsRisingAcrossSessions) {
    // Waiting: the passes start no resume, so only keep-alives reach the players.
    PipeProxy proxy(PlayerProxyConfig{.game_addr = loopback(closed_port())},
                    GameState{std::nullopt, 1, ProxyMode::Waiting});
    auto a = proxy.add_player("Alex");
    auto b = proxy.add_player("Bea");
    auto c = proxy.add_player("Cy");
    // Bea has just been sent the start of configuration and not acknowledged it.
    b.with_state([](HoldState& s) {
        // With these two flags set Bea is between two protocol states, and the pass has to leave
        // her out until she has answered.
        s.client_in_play = true;
        s.start_configuration_sent = true;
    });
    const auto start = proxy.clock().now();
    proxy.proxy().keep_alive_pass(start + std::chrono::seconds(4));
    proxy.proxy().keep_alive_pass(start + std::chrono::seconds(5));
    const auto first = keep_alive_id(a);
    EXPECT_EQ(static_cast<std::uint64_t>(first) >> 32U, 0x50524f58U) << "PROX";
    // The sessions share one counter. Cy's id comes directly after Alex's, so skipping Bea used up
    // no number.
    EXPECT_EQ(keep_alive_id(c), first + 1);
    EXPECT_EQ(a.with_state([](HoldState& s) { return s.pending_keep_alive; }), first);
    EXPECT_FALSE(b.with_state([](HoldState& s) { return s.pending_keep_alive; }));

    proxy.proxy().keep_alive_pass(start + std::chrono::seconds(6));  // too soon for anybody
    (void)b.feed(16);
    // Bea's packet 16 has now settled her. Five seconds have passed since the keep-alives at
    // second 5, so Alex and Cy are due again. The pass goes through the players in the order they
    // joined, which gives the offsets 2, 3 and 4.
    proxy.proxy().keep_alive_pass(start + std::chrono::seconds(10));
    EXPECT_EQ(keep_alive_id(a), first + 2) << "nothing in between";
    EXPECT_EQ(keep_alive_id(b), first + 3) << "Bea's first, once she settled";
    EXPECT_EQ(keep_alive_id(c), first + 4);
    EXPECT_TRUE(proxy.log().lines().empty());
}

TEST(KeepAlive, AHoldLongerThanTheLimitEndsOnTheNextPass) {
    // The limit of one second lies well under the five seconds between keep-alives, so the first
    // packet the player reads below is the disconnect.
    PipeProxy proxy(PlayerProxyConfig{.hold_limit = std::chrono::seconds(1),
                                      .game_addr = loopback(closed_port())},
                    GameState{std::nullopt, 1, ProxyMode::Waiting});
    auto player = proxy.add_player();
    const auto start = proxy.clock().now();
    proxy.proxy().keep_alive_pass(start + std::chrono::seconds(1));
    EXPECT_EQ(proxy.proxy().sessions_snapshot().size(), 1U) << "one second is not more than one";
    proxy.proxy().keep_alive_pass(start + std::chrono::seconds(2));
    auto kick = player.far->read_packet();
    ASSERT_TRUE(kick);
    EXPECT_EQ(kick->id, 2);
    EXPECT_EQ(disconnect_key(*kick), "velmora.proxy.restart_timed_out");
    // A second reader starts again at the beginning of the body, to check the plain text sent
    // along with the translation key.
    protocol::PacketReader in(kick->body);
    const auto text = *in.read_nbt();
    EXPECT_EQ(core::java_string_to_string(*core::NbtCompound::get(*text, "fallback")->as_string()),
              "The server did not come back in time");
    const auto lines = proxy.log().lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].level, "WARN");
    EXPECT_EQ(lines[0].message, "The game did not come back for Steve");
    EXPECT_TRUE(proxy.proxy().sessions_snapshot().empty());
    EXPECT_FALSE(player.far->read_packet()) << "closed after the disconnect";
}

TEST(KeepAlive, AKeepAliveThatCannotBeWrittenClosesTheSession) {
    PipeProxy proxy(PlayerProxyConfig{.game_addr = loopback(closed_port())},
                    GameState{std::nullopt, 1, ProxyMode::Waiting});
    auto gone = proxy.add_player("Gone");
    auto stays = proxy.add_player("Stays");
    gone.far.reset();  // the player's end of the pipe is gone
    // Five seconds on, a keep-alive is due for both players, and writing to the first one fails.
    proxy.proxy().keep_alive_pass(proxy.clock().now() + std::chrono::seconds(5));
    EXPECT_TRUE(gone.with_state([](HoldState& s) { return s.closed; }));
    // The failed session is taken out while the other stays in place, and the read below shows
    // that the same pass still went on to serve it. The closed flag can still be checked above
    // because the test's player object gives access to the state of the removed session.
    EXPECT_EQ(proxy.proxy().sessions_snapshot(),
              std::vector<std::shared_ptr<ProxySession>>{stays.session});
    (void)keep_alive_id(stays);
}

}  // namespace
}  // namespace velmora::server::proxy
