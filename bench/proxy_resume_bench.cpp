// Held players of the player proxy: what an idle held player costs in memory, and how long
// 500 of them take to get back into a game that has just come up, beside the same 500 logins
// made straight to the game without a proxy.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include <unistd.h>

#include "child_process.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/protocol/connection/connection.hpp"
#include "velmora/protocol/packet_writer.hpp"
#include "velmora/protocol/packets/handshake.hpp"
#include "velmora/protocol/packets/login.hpp"
#include "velmora/server/proxy/game_login.hpp"
#include "velmora/server/proxy/player_proxy.hpp"
#include "velmora/server/proxy/proxy_session.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace {

using namespace velmora;
// The same value goes into the engine's forwarding.secret file, the proxy's configuration and the
// direct logins, so a change here reaches each of them.
constexpr std::string_view secret = "0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr int players = 500;

platform::SocketAddress loopback(std::uint16_t port) {
    return *platform::SocketAddress::from_literal("127.0.0.1", port);
}

// Builds a packet that is nothing but its id, for the answers that carry no body.
std::vector<std::uint8_t> raw(std::int32_t id) {
    protocol::PacketWriter out;
    out.write_varint(id);
    return std::move(out).into_bytes();
}

// Resident memory of this process.
std::size_t resident_bytes() {
    // The first two fields of statm are total and resident size, counted in pages, hence the
    // multiplication: 2000 pages of 4096 bytes give 8192000 bytes.
    std::ifstream in("/proc/self/statm");
    std::size_t total = 0;
    std::size_t resident = 0;
    in >> total >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Polls once a millisecond and has no time limit, so the condition must come true in the end. A
// timed wait can read about a millisecond long.
template <typename F>
void wait_until(F&& done) {
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The test engine, a proxy in front of it with every player held, and the players' clients,
// which answer the finish and the start of configuration as a game client does.
struct HeldBed {
    // Members are destroyed in reverse order, so the directory, declared first, outlives the
    // engine that was started with paths inside it.
    testing::TempDir dir;
    std::optional<test_engine::ChildProcess> engine;
    std::uint16_t engine_port = 0;
    std::shared_ptr<proxy::PlayerProxy> proxy;
    std::shared_ptr<platform::Listener> listener;
    std::thread accept_thread;
    std::vector<std::shared_ptr<protocol::Connection>> clients;
    std::vector<std::thread> client_threads;
    // Raised by the client threads and set back to 0 by the benchmark before each round.
    std::atomic<int> finished{0};  // clients that got the game's finish of configuration
    double held_player_bytes = 0;

    HeldBed() {
        // The port is left at 0 and read back from the port file once the engine has written it.
        // The backlog of 1024 leaves room for 500 connections arriving at once.
        const nlohmann::json scenario{{"game_port", 0},
                                      {"game_port_file", (dir / "port").string()},
                                      {"game_backlog", 1024},
                                      {"done_after_ms", nullptr}};
        // Each stream is a temporary that closes at the end of its statement, so both files are
        // complete before the engine starts.
        std::ofstream(dir / "forwarding.secret") << secret;
        std::ofstream(dir / "scenario.json") << scenario.dump();
        engine.emplace(*test_engine::ChildProcess::start(
            {test_engine::test_engine_program().string()},
            {{{"VELMORA_TEST_ENGINE_SCENARIO", (dir / "scenario.json").string()}}, dir.path()}));
        while (!std::filesystem::exists(dir / "port"))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        engine_port = static_cast<std::uint16_t>(std::stoi(testing::read_file(dir / "port")));
        // Compression is off to match the clients, which never turn it on. The pending limits lie
        // well above 500 because the players all connect from the one loopback address.
        proxy = std::make_shared<proxy::PlayerProxy>(proxy::PlayerProxyConfig{
            .forwarding_secret = std::string(secret),
            .hold_limit = std::chrono::seconds(600),
            .game_addr = loopback(engine_port),
            .compression_threshold = -1,
            .limits = {.pending_total = 4096, .pending_per_address = 4096}});
        // Set before the first login, so that players arrive while the proxy is waiting for a game
        // and end up held.
        proxy->set_game_state({std::nullopt, 1, proxy::ProxyMode::Waiting});
        listener =
            std::make_shared<platform::Listener>(std::move(*platform::Listener::bind(loopback(0))));
        const auto port = listener->local_address()->port();
        accept_thread = std::thread(
            [p = proxy, l = listener] { p->accept_loop([&l] { return l->accept(); }); });

        // The engine is a separate process and does not count here, but the clients' ends of the
        // connections live in this process and do. Growth of 51200000 bytes over 500 players would
        // give 102400 bytes each.
        const auto before = resident_bytes();
        for (int i = 0; i < players; ++i) clients.push_back(log_in(port, i));
        wait_until([&] { return proxy->sessions_snapshot().size() == players; });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // deadline threads end
        held_player_bytes =
            static_cast<double>(resident_bytes() - before) / static_cast<double>(players);
        // Started after the measurement, so the stacks of these threads stay out of the figure.
        // Each thread keeps its own shared pointer to its connection.
        for (auto& client : clients)
            client_threads.emplace_back([this, client] { answer(*client); });
    }
    ~HeldBed() {
        // Shutting the streams down makes the blocked reads fail, which ends the answer loops;
        // only then can the joins return. The listener follows in the same way for the accept
        // thread.
        for (auto& client : clients) client->writer().stream().shutdown();
        for (auto& t : client_threads) t.join();
        listener->socket().shutdown_both();
        accept_thread.join();
    }

    // Returns with the login acknowledged and the client not yet in play, the state in which
    // answer() starts.
    static std::shared_ptr<protocol::Connection> log_in(std::uint16_t port, int i) {
        auto socket = platform::Socket::connect(loopback(port), std::chrono::seconds(3));
        auto c = std::make_shared<protocol::Connection>(
            std::move(*protocol::Connection::configure_socket(std::move(*socket))));
        (void)c->write_packet(protocol::ServerboundHandshakePacket{
            protocol::HandshakePacket{
                777, "localhost", 25565,
                2}}.encode());
        (void)c->write_packet(protocol::ServerboundLoginPacket{
            protocol::ServerboundLoginPacket::LoginStart{
                fmt::format("P{}", i),
                {}}}.encode());
        (void)c->read_packet();  // LoginFinished
        (void)c->write_packet(raw(3));
        return c;
    }

    void answer(protocol::Connection& c) {
        bool in_play = false;
        for (;;) {
            auto packet = c.read_packet();
            if (!packet) return;
            // Ids are read according to the connection's phase, so 3 counts as the finish of
            // configuration only outside play. Other packets are read and dropped, which keeps the
            // socket drained.
            if (!in_play && packet->id == 3) {
                ++finished;
                in_play = true;
                (void)c.write_packet(raw(3));
            } else if (in_play && packet->id == 120) {
                // Back in configuration, the client can count the next finish, so one connection
                // serves round after round.
                in_play = false;
                (void)c.write_packet(raw(16));
            }
        }
    }

    // Holds everybody again, as a restart does, and waits until every client is settled.
    void hold_all() {
        auto game = proxy->game_state();
        proxy->set_game_state({std::nullopt, game.epoch, proxy::ProxyMode::Waiting});
        for (const auto& session : proxy->sessions_snapshot()) {
            // The generation is copied under the lock, and the lock is released before game_lost
            // is called with it.
            std::uint64_t generation = 0;
            {
                std::lock_guard lock(session->state_mutex);
                generation = session->state.generation;
            }
            session->game_lost(generation);
        }
        // A session counts as settled when it is held, its client has left play, and no
        // configuration step or connection attempt is under way. Starting the next round sooner
        // would mix its packets with this one's.
        wait_until([&] {
            for (const auto& session : proxy->sessions_snapshot()) {
                std::lock_guard lock(session->state_mutex);
                const auto& s = session->state;
                if (!s.held || s.client_in_play || s.start_configuration_sent ||
                    s.finish_configuration_sent || s.connecting)
                    return false;
            }
            return true;
        });
    }
};

// Built on the first call and shared by both benchmarks, which call it ahead of their timed loops.
HeldBed& held_bed() {
    static HeldBed instance;
    return instance;
}

// From the game coming up to every held player having the new game's configuration.
void BM_ResumeOfHeldPlayers(benchmark::State& state) {
    auto& bed = held_bed();
    state.counters["held_player_KiB"] = bed.held_player_bytes / 1024.0;
    for (auto _ : state) {
        // Must come before game_up, or early finishes would be wiped out and the wait below would
        // not reach 500.
        bed.finished = 0;
        const auto start = std::chrono::steady_clock::now();
        bed.proxy->game_up();
        wait_until([&] { return bed.finished.load() == players; });
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // The reported time is the manual one set above; the pause keeps the re-holding out of the
        // library's own timers, CPU time included.
        state.PauseTiming();
        bed.hold_all();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * players);
}

// The peer: the same 500 logins made at once straight to the game, through the finish of
// configuration.
void BM_DirectLoginsOfAsManyPlayers(benchmark::State& state) {
    auto& bed = held_bed();
    for (auto _ : state) {
        // Holds the threads back until they have been created, so thread creation is not part of
        // the measured time.
        std::latch go(1);
        std::atomic<int> done{0};
        std::vector<std::thread> logins;
        for (int i = 0; i < players; ++i)
            logins.emplace_back([&, i] {
                go.wait();
                auto game = proxy::login_to_game(proxy::GameLoginRequest{fmt::format("D{}", i),
                                                                         {},
                                                                         {},
                                                                         2,
                                                                         "127.0.0.1",
                                                                         loopback(bed.engine_port),
                                                                         std::string(secret)});
                // A failed login returns without counting itself, so the joins still complete and
                // the shortfall shows in done.
                if (!game || !proxy::send_login_acknowledged(*game)) return;
                for (;;) {
                    auto packet = game->read_packet();
                    if (!packet) return;
                    // Stops at the same packet the held clients count, which makes the two times
                    // comparable.
                    if (packet->id == 3) break;
                }
                ++done;
            });
        // Taken before the latch opens, so no login can begin ahead of the clock. The time ends
        // with the slowest thread.
        const auto start = std::chrono::steady_clock::now();
        go.count_down();
        for (auto& t : logins) t.join();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (done.load() != players) state.SkipWithError("a direct login failed");
    }
    state.SetItemsProcessed(state.iterations() * players);
}

// The count is fixed because each iteration moves 500 players: five rounds make 2500 items.
BENCHMARK(BM_ResumeOfHeldPlayers)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectLoginsOfAsManyPlayers)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
