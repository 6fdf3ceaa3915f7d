// The supervisor's holds, expected stops and game ends racing the sessions' own attaches,
// lost games, client packets and closes: nothing deadlocks, the hold record stays consistent,
// and the final stop notice reaches each player still there once, with nothing after it.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "pipe_session.hpp"
#include "velmora/protocol/connection/memory.hpp"
#include "velmora/protocol/packet_reader.hpp"
#include "velmora/server/proxy/player_proxy.hpp"
#include "velmora/server/proxy/proxy_session.hpp"
#include "velmora/server/proxy/session_admission.hpp"

namespace velmora::server::proxy {
namespace {

bool is_stop_notice(const protocol::RawPacket& packet) {
    return (packet.id == 2 || packet.id == 32) &&
           testing::disconnect_key(packet) == "velmora.proxy.stopped";
}

struct Player {
    std::shared_ptr<ProxySession> session;
    std::thread drain;  // the player's side: reads until the session ends
    std::atomic<int> notices{0};
    std::atomic<bool> after_notice{false};  // something arrived after the stop notice
};

TEST(GameLifeStress, SupervisorCallsRacingSessionsStayConsistent) {
    constexpr std::uint32_t first_pid = 100;
    auto proxy = std::make_shared<PlayerProxy>(PlayerProxyConfig{});
    proxy->set_game_state(GameState{first_pid, 1, ProxyMode::Accepting});
    std::vector<Player> players(12);
    for (auto& p : players) {
        auto pipe = testing::pipe_player(*proxy);
        p.session = pipe.session;
        p.drain = std::thread([&p, far = std::move(*pipe.far)]() mutable {
            while (auto packet = far.read_packet()) {
                if (p.notices.load() > 0) p.after_notice = true;
                if (is_stop_notice(*packet)) ++p.notices;
            }
        });
    }

    std::atomic<bool> broken{false};
    std::atomic<bool> done{false};
    std::atomic<int> attaches{0};
    std::atomic<int> holds{0};  // the supervisor's holds that found the game accepting
    // The supervisor: one thread, as the game session and the engine-log readers take turns.
    std::thread supervisor([&] {
        std::mt19937 random(99);
        std::uint32_t pid = first_pid;
        while (!done.load()) {
            switch (random() % 6) {
                case 0:
                    if (proxy->game_state().mode == ProxyMode::Accepting) ++holds;
                    proxy->hold_for_restart(std::nullopt);
                    break;
                case 1:
                    proxy->hold_for_restart(random() % 2 == 0 ? pid : pid - 1);
                    break;
                case 2:
                    if (random() % 8 == 0) proxy->expect_stop();
                    break;
                case 3:
                    proxy->game_ended(false);
                    break;
                default: {
                    // The next run comes up: Waiting becomes Accepting in a new epoch (the resumes
                    // that game_up starts are not part of this test).
                    proxy->game_started(++pid);
                    auto state = proxy->game_state();
                    if (state.mode == ProxyMode::Waiting)
                        proxy->set_game_state(
                            GameState{state.pid, state.epoch + 1, ProxyMode::Accepting});
                    break;
                }
            }
            // Paced, so that a worker's epoch read still names the current run now and then,
            // however the sanitizers slow the workers down.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    std::vector<std::thread> workers;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        workers.emplace_back([&, seed] {
            std::mt19937 random(seed);
            // The game ends of the latest attaches stay open: a game goes only when told to.
            std::vector<std::optional<protocol::Connection>> games(8);
            for (int op = 0; op < 3000; ++op) {
                auto& s = *players[random() % players.size()].session;
                std::uint64_t generation = 0;
                {
                    std::lock_guard lock(s.state_mutex);
                    generation = s.state.generation;
                }
                switch (random() % 5) {
                    case 0: {
                        auto [near, far] = protocol::MemoryPipe::create();
                        auto game = *protocol::Connection::create(protocol::Stream(std::move(far)));
                        const auto epoch = proxy->game_state().epoch;
                        if (s.attach_game(
                                *protocol::Connection::create(protocol::Stream(std::move(near))),
                                epoch, generation, false))
                            ++attaches;
                        // The game finishes configuration, or goes at once.
                        if (random() % 3 != 0) {
                            (void)game.write_packet(encode_packet(3, {}));
                            games[random() % games.size()].emplace(std::move(game));
                        } else {
                            game.writer().stream().shutdown();
                        }
                        break;
                    }
                    case 1:
                        // A lost game while Stopping closes the session: rarely, so that
                        // sessions live on through the run.
                        if (proxy->game_state().mode != ProxyMode::Stopping || random() % 200 == 0)
                            s.game_lost(generation);
                        break;
                    case 2: {
                        static constexpr std::int32_t ids[] = {3, 16, 0};
                        std::lock_guard client_lock(s.client_mutex);
                        std::lock_guard state_lock(s.state_mutex);
                        (void)watch_client_packet(s, protocol::RawPacket{ids[random() % 3], {}});
                        break;
                    }
                    default:
                        if (random() % 30000 == 0) s.close();
                        break;
                }
                if (!testing::hold_record_consistent(s)) broken = true;
                std::this_thread::yield();
            }
        });
    }
    for (auto& w : workers) w.join();
    done = true;
    supervisor.join();
    EXPECT_FALSE(broken.load());
    EXPECT_GT(attaches.load(), 0);
    EXPECT_GT(holds.load(), 0);
    int open = 0;

    std::vector<bool> open_before;
    for (auto& p : players) {
        std::lock_guard lock(p.session->state_mutex);
        open_before.push_back(!p.session->state.closed);
        if (open_before.back()) ++open;
    }
    EXPECT_GT(open, 0);
    proxy->game_ended(true);
    EXPECT_TRUE(proxy->sessions_snapshot().empty());
    EXPECT_EQ(proxy->game_state().mode, ProxyMode::Waiting);
    for (std::size_t i = 0; i < players.size(); ++i) {
        auto& p = players[i];
        p.drain.join();
        SCOPED_TRACE(i);
        EXPECT_TRUE(testing::hold_record_consistent(*p.session));
        // One notice at most: from game_ended, or from a game lost while stopping.
        EXPECT_LE(p.notices.load(), 1);
        if (open_before[i]) {
            EXPECT_EQ(p.notices.load(), 1);
        }
        EXPECT_FALSE(p.after_notice.load());
    }
}

}  // namespace
}  // namespace velmora::server::proxy
