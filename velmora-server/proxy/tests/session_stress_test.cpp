// Many sessions held, attached, resumed, kicked and closed at random from several threads at
// once, with housekeeping passes and game restarts between: nothing deadlocks, and the hold
// record stays consistent under its lock.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "pipe_session.hpp"
#include "proxy_harness.hpp"
#include "velmora/protocol/connection/memory.hpp"
#include "velmora/server/proxy/player_proxy.hpp"
#include "velmora/server/proxy/proxy_session.hpp"
#include "velmora/server/proxy/session_admission.hpp"
#include "velmora/testing/manual_clock.hpp"

namespace velmora::server::proxy {
namespace {

struct Player {
    std::shared_ptr<ProxySession> session;
    std::thread drain;  // reads what the proxy sends the player until the session ends
};

TEST(SessionStress, RandomHoldsAttachesResumesKicksAndClosesStayConsistent) {
    // Resumes log in to the test engine for real; the clock moves only when a worker says so.
    testing::Engine engine;
    velmora::testing::ManualClock clock;
    auto resumed = std::make_shared<std::atomic<int>>(0);
    auto proxy = std::make_shared<PlayerProxy>(
        PlayerProxyConfig{.forwarding_secret = std::string(testing::test_secret),
                          .hold_limit = std::chrono::seconds(20),
                          .game_addr = engine.address(),
                          .compression_threshold = -1,
                          .log_sink =
                              [resumed](std::string_view, std::string_view message) {
                                  if (message.ends_with(" is back in the game")) ++*resumed;
                              },
                          .clock = &clock});
    proxy->set_game_state(GameState{std::nullopt, 7, ProxyMode::Accepting});
    std::vector<Player> players(16);
    for (auto& p : players) {
        auto pipe = testing::pipe_player(*proxy);
        p.session = pipe.session;
        p.drain = std::thread([far = std::move(*pipe.far)]() mutable {
            while (far.read_packet()) {
            }
        });
    }
    std::atomic<bool> broken{false};
    std::atomic<int> attaches{0};  // so the run is known to have moved sessions both ways
    std::vector<std::thread> workers;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        workers.emplace_back([&, seed] {
            std::mt19937 random(seed);
            for (int op = 0; op < 3000; ++op) {
                auto& s = *players[random() % players.size()].session;
                std::uint64_t generation = 0;
                {
                    std::lock_guard lock(s.state_mutex);
                    generation = s.state.generation;
                }
                const auto epoch = proxy->game_state().epoch;
                switch (random() % 9) {
                    case 0: {
                        auto [near, far] = protocol::MemoryPipe::create();
                        auto far_connection =
                            *protocol::Connection::create(protocol::Stream(std::move(far)));
                        const bool keep = random() % 2 == 0;
                        if (!keep) far_connection.writer().stream().shutdown();
                        if (s.attach_game(
                                *protocol::Connection::create(protocol::Stream(std::move(near))),
                                epoch, generation, false))
                            ++attaches;
                        if (keep) (void)far_connection.write_packet(encode_packet(3, {}));
                        break;
                    }
                    case 1:
                        s.game_lost(generation);
                        break;
                    case 2: {
                        static constexpr std::int32_t ids[] = {0, 2, 3, 4, 16, 22};
                        std::lock_guard client_lock(s.client_mutex);
                        std::lock_guard state_lock(s.state_mutex);
                        (void)watch_client_packet(s,
                                                  protocol::RawPacket{ids[random() % 6], {1, 2}});
                        break;
                    }
                    case 3:
                        if (random() % 300 == 0)
                            s.kick_if_held(core::NbtTag::of_string("bye"), epoch, generation);
                        break;
                    case 4:
                        if (random() % 1000 == 0) s.close();
                        break;
                    case 5:
                        s.spawn_resume();
                        break;
                    case 6:
                        if (random() % 10 == 0) proxy->keep_alive_pass(clock.now());
                        break;
                    case 7:
                        if (random() % 50 == 0) clock.advance(std::chrono::milliseconds(500));
                        break;
                    default:
                        // A restart: the game goes away and the next run is up in a new epoch.
                        if (random() % 10 == 0) {
                            const auto mode = random() % 100;
                            if (mode == 0) {
                                proxy->set_game_state(
                                    GameState{std::nullopt, epoch, ProxyMode::Stopping});
                            } else if (mode < 50) {
                                proxy->set_game_state(
                                    GameState{std::nullopt, epoch, ProxyMode::Waiting});
                            } else {
                                proxy->game_up();
                            }
                        }
                        break;
                }
                if (!testing::hold_record_consistent(s)) broken = true;
                // Room for a resume's login to the engine between two changes of a session.
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_FALSE(broken.load());
    EXPECT_GT(attaches.load(), 0);
    EXPECT_GT(resumed->load(), 0);
    for (auto& p : players) {
        p.session->close();
        p.drain.join();
        EXPECT_TRUE(testing::hold_record_consistent(*p.session));
    }
    EXPECT_TRUE(proxy->sessions_snapshot().empty());
    // Every resume ends once its session has: none is left behind, none hangs.
    EXPECT_TRUE(testing::eventually([&] {
        clock.advance(std::chrono::hours(1));
        for (const auto& p : players) {
            std::lock_guard lock(p.session->state_mutex);
            if (p.session->state.connecting) return false;
        }
        return true;
    }));
}

}  // namespace
}  // namespace velmora::server::proxy
