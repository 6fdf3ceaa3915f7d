// Many sessions held, attached, kicked and closed at random from several threads at once:
// nothing deadlocks, and the hold record stays consistent under its lock.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "velmora/protocol/connection/memory.hpp"
#include "velmora/server/proxy/player_proxy.hpp"
#include "velmora/server/proxy/proxy_session.hpp"
#include "velmora/server/proxy/session_admission.hpp"

namespace velmora::proxy {
namespace {

struct Player {
    std::shared_ptr<ProxySession> session;
    std::thread drain;  // reads what the proxy sends the player until the session ends
};

bool consistent(ProxySession& s) {
    std::lock_guard lock(s.state_mutex);
    if (s.state.closed) return !s.state.game_writer && !s.state.game_stream;
    if (s.state.held) return !s.state.attached_epoch && !s.state.game_writer && s.state.hold_began;
    return s.state.attached_epoch && s.state.game_writer && !s.state.hold_began;
}

TEST(SessionStress, RandomHoldsAttachesKicksAndClosesStayConsistent) {
    auto proxy = std::make_shared<PlayerProxy>(PlayerProxyConfig{});
    proxy->set_game_state(GameState{std::nullopt, 7, ProxyMode::Accepting});
    std::vector<Player> players(16);
    for (auto& p : players) {
        auto [near, far] = protocol::MemoryPipe::create();
        auto client = *protocol::Connection::create(protocol::Stream(std::move(near)));
        auto handle = client.reader().stream().try_clone();
        auto [reader, writer] = std::move(client).split();
        p.session = std::make_shared<ProxySession>(*proxy, std::move(writer), std::move(*handle),
                                                   protocol::GameProfile{{}, "Steve", {}},
                                                   "127.0.0.1", 2, false);
        proxy->add_session(p.session);
        p.drain = std::thread(
            [far = *protocol::Connection::create(protocol::Stream(std::move(far)))]() mutable {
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
                switch (random() % 6) {
                    case 0: {
                        auto [near, far] = protocol::MemoryPipe::create();
                        auto far_connection =
                            *protocol::Connection::create(protocol::Stream(std::move(far)));
                        const bool keep = random() % 2 == 0;
                        if (!keep) far_connection.writer().stream().shutdown();
                        if (s.attach_game(
                                *protocol::Connection::create(protocol::Stream(std::move(near))), 7,
                                generation, false))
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
                        if (random() % 20 == 0)
                            s.kick_if_held(core::NbtTag::of_string("bye"), 7, generation);
                        break;
                    case 4:
                        if (random() % 100 == 0) s.close();
                        break;
                    default:
                        if (random() % 10 == 0)
                            proxy->set_game_state(GameState{
                                std::nullopt, 7,
                                random() % 3 == 0 ? ProxyMode::Stopping : ProxyMode::Accepting});
                        break;
                }
                if (!consistent(s)) broken = true;
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_FALSE(broken.load());
    EXPECT_GT(attaches.load(), 0);
    for (auto& p : players) {
        p.session->close();
        p.drain.join();
        EXPECT_TRUE(consistent(*p.session));
    }
    EXPECT_TRUE(proxy->sessions_snapshot().empty());
}

}  // namespace
}  // namespace velmora::proxy
