// The supervisor's proxy hooks drive the proxy's game state, and do nothing without a proxy.
#include <gtest/gtest.h>

#include "velmora/server/proxy/player_proxy.hpp"
#include "velmora/server/supervisor/proxy_hooks.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server {
namespace {

using proxy::ProxyMode;

// A state with no clock, no release layout and its log lines dropped: these tests only look at the
// proxy.
std::shared_ptr<ServerState> quiet_state(const testing::TempDir& dir) {
    return ServerState::create(dir.path(), std::nullopt,
                               {.clock = nullptr, .print = [](std::string_view) {}});
}

TEST(ProxyHooks, WithoutAProxyEveryHookIsANoOp) {
    testing::TempDir dir;
    const auto state = quiet_state(dir);
    GameLoopNeighbours neighbours;
    connect_proxy_hooks(neighbours, state);
    const auto& hooks = neighbours.session.proxy;
    // All six hooks must be set even when there is no proxy, so that a caller can call them
    // without asking first.
    ASSERT_TRUE(hooks.game_started && hooks.game_up && hooks.expect_stop &&
                hooks.hold_for_restart && neighbours.proxy_game_ended && neighbours.proxy_stopped);
    hooks.game_started(7);
    hooks.game_up();
    hooks.hold_for_restart(std::nullopt);
    hooks.hold_for_restart(7);
    hooks.expect_stop();
    neighbours.proxy_game_ended(false);
    neighbours.proxy_game_ended(true);
    neighbours.proxy_stopped();
    EXPECT_EQ(state->proxy(), nullptr);
}

TEST(ProxyHooks, ARunsLifeAsTheProxySeesIt) {
    testing::TempDir dir;
    const auto state = quiet_state(dir);
    const auto player_proxy = std::make_shared<proxy::PlayerProxy>(proxy::PlayerProxyConfig{});
    state->set_proxy(player_proxy);
    GameLoopNeighbours neighbours;
    connect_proxy_hooks(neighbours, state);
    const auto& hooks = neighbours.session.proxy;
    // Takes a new snapshot of the game state at each call, so every check sees the effect of the
    // hook just before it.
    const auto mode = [&] { return player_proxy->game_state().mode; };

    hooks.game_started(7);
    EXPECT_EQ(player_proxy->game_state().pid, 7U);
    EXPECT_EQ(mode(), ProxyMode::Waiting);
    hooks.game_up();
    // A second report that the same run is up changes nothing: the epoch below is 1, not 2.
    hooks.game_up();
    EXPECT_EQ(mode(), ProxyMode::Accepting);
    EXPECT_EQ(player_proxy->game_state().epoch, 1U);

    hooks.hold_for_restart(8);  // another process's "Stopping server"
    EXPECT_EQ(mode(), ProxyMode::Accepting);
    // The pid matches the run started above, so this hold counts and the proxy goes from Accepting
    // back to Waiting. The run keeps its pid until proxy_game_ended clears it.
    hooks.hold_for_restart(7);
    EXPECT_EQ(mode(), ProxyMode::Waiting);
    neighbours.proxy_game_ended(false);
    EXPECT_FALSE(player_proxy->game_state().pid);

    hooks.game_started(9);
    hooks.game_up();
    // The epoch goes up once for each run that came up and isn't reset between runs: 1 here
    // before, now 2, and 3 in the last run.
    EXPECT_EQ(player_proxy->game_state().epoch, 2U);
    // Once a stop is expected, a later hold must not turn Stopping back into Waiting, or players
    // would be held for a game that isn't coming back.
    hooks.expect_stop();
    hooks.hold_for_restart(std::nullopt);  // a stop holds nobody
    EXPECT_EQ(mode(), ProxyMode::Stopping);
    // The end of the run also ends Stopping, so the next run starts from Waiting like the first.
    neighbours.proxy_game_ended(true);
    EXPECT_EQ(mode(), ProxyMode::Waiting);

    hooks.game_started(10);
    hooks.game_up();
    hooks.expect_stop();
    // The third run ends through proxy_stopped alone, without proxy_game_ended. It has to clear
    // the pid and leave Stopping by itself, while the epoch stays at 3.
    neighbours.proxy_stopped();
    EXPECT_EQ(mode(), ProxyMode::Waiting);
    EXPECT_FALSE(player_proxy->game_state().pid);
    EXPECT_EQ(player_proxy->game_state().epoch, 3U);
}

}  // namespace
}  // namespace velmora::server
