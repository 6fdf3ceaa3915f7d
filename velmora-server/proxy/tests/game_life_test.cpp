// The game's life as the proxy follows it, against the test engine: holds for a restart, the
// expected stop, the stop notice and a stop that turns out not to be one.
#include <algorithm>

#include "proxy_harness.hpp"
#include "velmora/server/proxy/proxy_session.hpp"
#include "velmora/server/proxy/session_admission.hpp"
#include "velmora/server/server_state.hpp"

namespace velmora::server::proxy {
namespace {

using namespace velmora::server::proxy::testing;

constexpr std::uint32_t game_pid = 4242;
constexpr std::int32_t engine_keep_alive = 38;

PlayerProxyConfig session_config(const Engine& engine) {
    return PlayerProxyConfig{.game_addr = engine.address(), .compression_threshold = -1};
}

// The next packet that is not the engine's keep-alive; the error text when the read fails.
std::variant<protocol::RawPacket, std::string> next_packet(Client& client) {
    for (;;) {
        auto packet = client.read();
        if (!packet) return packet.error().message;
        if (packet->id != engine_keep_alive) return std::move(*packet);
    }
}

std::int32_t next_id(Client& client) {
    auto packet = next_packet(client);
    if (const auto* error = std::get_if<std::string>(&packet)) {
        ADD_FAILURE() << *error;
        return -1;
    }
    return std::get<protocol::RawPacket>(packet).id;
}

// Logs in and plays: the game's configuration finish, our answer, the play login.
void join_to_play(Client& client, const std::string& name) {
    client.log_in(name);
    ASSERT_EQ(next_id(client), 3);
    client.send(raw_packet(3));
    ASSERT_EQ(next_id(client), 50);
}

std::shared_ptr<ProxySession> session_of(PlayerProxy& proxy, std::string_view name) {
    for (const auto& session : proxy.sessions_snapshot())
        if (session->profile().name == name) return session;
    return nullptr;
}

std::size_t log_count(CapturedLog& log, std::string_view message) {
    const auto lines = log.lines();
    return static_cast<std::size_t>(
        std::ranges::count_if(lines, [&](const LogLine& line) { return line.message == message; }));
}

// True once `name`'s session is attached to the game (it joined in the current epoch).
bool wait_attached(PlayerProxy& proxy, std::string_view name) {
    for (int i = 0; i < 500; ++i) {
        if (auto session = session_of(proxy, name)) {
            std::lock_guard lock(session->state_mutex);
            if (!session->state.held && session->state.attached_epoch) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(GameLife, TwoRestartSignalsHoldEachPlayerOnce) {
    Engine engine;
    Proxy proxy(session_config(engine));
    proxy.proxy().game_started(game_pid);
    Client alex(proxy.port());
    join_to_play(alex, "Alex");
    ASSERT_TRUE(wait_attached(proxy.proxy(), "Alex"));

    // A "Stopping server" line of an older game process holds nobody.
    proxy.proxy().hold_for_restart(game_pid + 1);
    EXPECT_EQ(proxy.proxy().game_state().mode, ProxyMode::Accepting);

    proxy.proxy().hold_for_restart(std::nullopt);  // the restart request
    proxy.proxy().hold_for_restart(game_pid);      // then the game's own line
    EXPECT_EQ(next_id(alex), 120);
    alex.send(raw_packet(16));
    const auto state = proxy.proxy().game_state();
    EXPECT_EQ(state.mode, ProxyMode::Waiting);
    EXPECT_EQ(state.epoch, 1U);  // raised by the next run that accepts, not here
    EXPECT_EQ(state.pid, game_pid);
    EXPECT_EQ(log_count(proxy.log(), "Holding Alex while the game restarts"), 1U);
    const auto session = session_of(proxy.proxy(), "Alex");
    ASSERT_TRUE(session);
    std::lock_guard lock(session->state_mutex);
    EXPECT_TRUE(session->state.held);
    EXPECT_FALSE(session->state.closed);
    EXPECT_FALSE(session->state.attached_epoch);
    EXPECT_FALSE(session->state.game_stream);
    EXPECT_EQ(session->state.generation, 2U);  // one attach, one hold
}

TEST(GameLife, PlayersHeldByTheRestartAndAdmittedDuringItAreBothResumedByTheNextRun) {
    Engine engine;
    Proxy proxy(session_config(engine));
    proxy.proxy().game_started(game_pid);
    Client alex(proxy.port());
    join_to_play(alex, "Alex");
    ASSERT_TRUE(wait_attached(proxy.proxy(), "Alex"));
    proxy.proxy().hold_for_restart(game_pid);
    ASSERT_EQ(next_id(alex), 120);
    alex.send(raw_packet(16));
    Client late(proxy.port());
    late.log_in("Late");
    ASSERT_TRUE(proxy.log().wait_for("Holding Late until the game accepts them"));
    proxy.proxy().game_ended(false);  // the old game is gone; nothing is left to hold

    proxy.proxy().game_started(game_pid + 1);
    proxy.proxy().game_up();
    proxy.proxy().game_up();  // seen up again in the same run: no second step
    EXPECT_EQ(proxy.proxy().game_state().epoch, 2U);
    for (auto* client : {&alex, &late}) {
        EXPECT_EQ(next_id(*client), 3);  // the new game's configuration, relayed
        client->send(raw_packet(3));
        EXPECT_EQ(next_id(*client), 50);
    }
    EXPECT_TRUE(proxy.log().wait_for("Alex is back in the game"));
    EXPECT_TRUE(proxy.log().wait_for("Late is back in the game"));
    EXPECT_TRUE(wait_attached(proxy.proxy(), "Alex"));
    EXPECT_TRUE(wait_attached(proxy.proxy(), "Late"));
    const auto state = proxy.proxy().game_state();
    EXPECT_EQ(state.mode, ProxyMode::Accepting);
    EXPECT_EQ(state.epoch, 2U);
}

// The disconnect's reason as (translate, fallback).
std::pair<std::u16string, std::u16string> notice_of(const protocol::RawPacket& packet) {
    protocol::PacketReader in(packet.body);
    auto tag = in.read_nbt();
    if (!tag || !*tag) return {};
    const auto text = [&](std::string_view key) -> std::u16string {
        const auto* entry = core::NbtCompound::get(**tag, key);
        const auto* value = entry != nullptr ? entry->as_string() : nullptr;
        return value != nullptr ? std::u16string(value->begin(), value->end()) : u"";
    };
    return {text("translate"), text("fallback")};
}

TEST(GameLife, AfterAnExpectedStopARestartHoldsNobodyAndALostGameSendsTheStopNotice) {
    std::optional<Engine> engine(std::in_place);
    Proxy proxy(session_config(*engine));
    proxy.proxy().game_started(game_pid);
    Client alex(proxy.port());
    join_to_play(alex, "Alex");
    ASSERT_TRUE(wait_attached(proxy.proxy(), "Alex"));

    proxy.proxy().expect_stop();
    proxy.proxy().hold_for_restart(std::nullopt);
    EXPECT_EQ(proxy.proxy().game_state().mode, ProxyMode::Stopping);

    engine.reset();  // the game goes away under the player, without a kick
    auto after = next_packet(alex);
    ASSERT_TRUE(std::holds_alternative<protocol::RawPacket>(after)) << std::get<std::string>(after);
    EXPECT_EQ(std::get<protocol::RawPacket>(after).id, 32);
    EXPECT_EQ(notice_of(std::get<protocol::RawPacket>(after)),
              std::pair(std::u16string(u"velmora.proxy.stopped"),
                        std::u16string(u"The server was stopped")));
    EXPECT_TRUE(alex.closed());
    EXPECT_TRUE(proxy.log().wait_for("Alex left through the proxy"));
    EXPECT_TRUE(proxy.proxy().sessions_snapshot().empty());
    EXPECT_EQ(log_count(proxy.log(), "Holding Alex while the game restarts"), 0U);
}

TEST(GameLife, TheStopNoticeReachesEveryPlayerOnceInTheirState) {
    Engine engine;
    Proxy proxy(session_config(engine));
    proxy.proxy().game_started(game_pid);

    // Held by a restart, the move to configuration not yet answered.
    Client held(proxy.port());
    join_to_play(held, "Held");
    ASSERT_TRUE(wait_attached(proxy.proxy(), "Held"));
    proxy.proxy().hold_for_restart(std::nullopt);
    ASSERT_EQ(next_id(held), 120);
    // The next run accepts (without resumes, so the held player stays held).
    proxy.proxy().set_game_state(GameState{game_pid, 2, ProxyMode::Accepting});

    Client playing(proxy.port());
    join_to_play(playing, "Playing");
    ASSERT_TRUE(wait_attached(proxy.proxy(), "Playing"));
    proxy.proxy().expect_stop();
    // Admitted while the game stops: held in configuration.
    Client late(proxy.port());
    late.log_in("Late");
    ASSERT_TRUE(proxy.log().wait_for("Holding Late until the game accepts them"));

    proxy.proxy().game_ended(true);
    struct Expected {
        Client* client;
        const char* name;
        std::int32_t id;
    };
    for (const auto& c : {Expected{&held, "Held", 2}, Expected{&playing, "Playing", 32},
                          Expected{&late, "Late", 2}}) {
        SCOPED_TRACE(c.name);
        auto packet = next_packet(*c.client);
        ASSERT_TRUE(std::holds_alternative<protocol::RawPacket>(packet))
            << std::get<std::string>(packet);
        const auto& notice = std::get<protocol::RawPacket>(packet);
        EXPECT_EQ(notice.id, c.id);
        const auto [key, fallback] = notice_of(notice);
        EXPECT_EQ(key, u"velmora.proxy.stopped");
        EXPECT_EQ(fallback, u"The server was stopped");
        EXPECT_TRUE(c.client->closed());
    }
    EXPECT_TRUE(proxy.proxy().sessions_snapshot().empty());
    const auto state = proxy.proxy().game_state();
    EXPECT_EQ(state.mode, ProxyMode::Waiting);
    EXPECT_FALSE(state.pid);
}

TEST(GameLife, AStopThatEndsWithoutStoppingHoldsThePlayersAndTheNextRunAccepts) {
    Engine engine;
    Proxy proxy(session_config(engine));
    proxy.proxy().game_started(game_pid);
    Client alex(proxy.port());
    join_to_play(alex, "Alex");
    ASSERT_TRUE(wait_attached(proxy.proxy(), "Alex"));

    proxy.proxy().expect_stop();
    proxy.proxy().game_ended(false);  // a switched-in release stopped before its confirmation
    EXPECT_EQ(next_id(alex), 120);
    alex.send(raw_packet(16));
    EXPECT_TRUE(proxy.log().wait_for("Holding Alex while the game restarts"));
    auto state = proxy.proxy().game_state();
    EXPECT_EQ(state.mode, ProxyMode::Waiting);
    EXPECT_FALSE(state.pid);
    const auto session = session_of(proxy.proxy(), "Alex");
    ASSERT_TRUE(session);
    {
        std::lock_guard lock(session->state_mutex);
        EXPECT_TRUE(session->state.held);
        EXPECT_FALSE(session->state.closed);
    }

    proxy.proxy().game_started(game_pid + 1);
    proxy.proxy().game_up();
    state = proxy.proxy().game_state();
    EXPECT_EQ(state.mode, ProxyMode::Accepting);
    EXPECT_EQ(state.epoch, 2U);
    // A second sighting of the game up changes nothing.
    proxy.proxy().game_up();
    EXPECT_EQ(proxy.proxy().game_state().epoch, 2U);
    // And the player is back.
    EXPECT_EQ(next_id(alex), 3);
    alex.send(raw_packet(3));
    EXPECT_EQ(next_id(alex), 50);
    EXPECT_TRUE(proxy.log().wait_for("Alex is back in the game"));
}

TEST(GameLife, TheServerStateReachesTheProxyOnlyWhenThereIsOne) {
    velmora::testing::TempDir dir;
    const auto state = server::ServerState::create(
        dir.path(), std::nullopt, {.clock = nullptr, .print = [](std::string_view) {}});
    auto& link = state->proxy();
    // Without a proxy, nothing happens and nothing fails.
    link.game_started(7);
    link.game_up();
    link.hold_for_restart(std::nullopt);
    link.hold_for_restart(7);
    link.expect_stop();
    link.game_ended(false);
    link.game_ended(true);
    EXPECT_EQ(link.get(), nullptr);

    const auto proxy = std::make_shared<PlayerProxy>(
        PlayerProxyConfig{.forwarding_secret = std::string(test_secret)});
    link.set(proxy);
    EXPECT_EQ(link.get(), proxy);
    const auto mode = [&] { return proxy->game_state().mode; };

    link.game_started(7);
    EXPECT_EQ(proxy->game_state().pid, 7U);
    EXPECT_EQ(mode(), ProxyMode::Waiting);
    link.game_up();
    link.game_up();
    EXPECT_EQ(mode(), ProxyMode::Accepting);
    EXPECT_EQ(proxy->game_state().epoch, 1U);

    link.hold_for_restart(8);  // another process's "Stopping server"
    EXPECT_EQ(mode(), ProxyMode::Accepting);
    link.hold_for_restart(7);
    EXPECT_EQ(mode(), ProxyMode::Waiting);
    link.game_ended(false);
    EXPECT_FALSE(proxy->game_state().pid);

    link.game_started(9);
    link.game_up();
    EXPECT_EQ(proxy->game_state().epoch, 2U);
    link.expect_stop();
    link.hold_for_restart(std::nullopt);  // a stop holds nobody
    EXPECT_EQ(mode(), ProxyMode::Stopping);
    link.game_ended(true);
    EXPECT_EQ(mode(), ProxyMode::Waiting);
    EXPECT_FALSE(proxy->game_state().pid);

    // A stop that turns out to be a restart (a switch that never came up) holds the players.
    proxy->set_game_state(GameState{game_pid, 3, ProxyMode::Stopping});
    link.game_ended(false);
    EXPECT_EQ(mode(), ProxyMode::Waiting);
    EXPECT_EQ(proxy->game_state().epoch, 3U);
}

}  // namespace
}  // namespace velmora::server::proxy
