// The player proxy's front door beside the test engine it stands in front of: server-list
// pings through the status relay against pinging the engine directly, and offline logins
// through the proxy to the play join.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

#include "child_process.hpp"
#include "listening_proxy.hpp"
#include "loopback_account_service.hpp"
#include "online_login_client.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/protocol/connection/connection.hpp"
#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packet_writer.hpp"
#include "velmora/protocol/packets/handshake.hpp"
#include "velmora/protocol/packets/login.hpp"
#include "velmora/protocol/packets/status.hpp"
#include "velmora/protocol/rsa.hpp"
#include "velmora/server/proxy/player_proxy.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace {

using namespace velmora;
// The same value goes into the engine's forwarding.secret file and into the configuration of both
// proxies, so the two sides must keep sharing this one constant.
constexpr std::string_view secret = "0123456789abcdef0123456789abcdef0123456789abcdef";

platform::SocketAddress loopback(std::uint16_t port) {
    return *platform::SocketAddress::from_literal("127.0.0.1", port);
}

// Member order matters on teardown: members are destroyed in reverse, so the proxy goes before the
// engine it points at, and the directory outlasts both.
struct Bed {
    testing::TempDir dir;
    std::optional<test_engine::ChildProcess> engine;
    std::uint16_t engine_port = 0;
    std::optional<bench::ListeningProxy> front;
    std::uint16_t proxy_port = 0;

    Bed() {
        // Port 0 leaves the choice of port to the system; the engine reports the number it got
        // through game_port_file.
        const nlohmann::json scenario{{"game_port", 0},
                                      {"game_port_file", (dir / "port").string()},
                                      {"done_after_ms", nullptr}};
        // Both streams are temporaries, closed and flushed at the end of their statements, so the
        // files are complete before the engine starts.
        std::ofstream(dir / "forwarding.secret") << secret;
        std::ofstream(dir / "scenario.json") << scenario.dump();
        engine.emplace(*test_engine::ChildProcess::start(
            {test_engine::test_engine_program().string()},
            {{{"VELMORA_TEST_ENGINE_SCENARIO", (dir / "scenario.json").string()}}, dir.path()}));
        while (!std::filesystem::exists(dir / "port"))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        engine_port = static_cast<std::uint16_t>(std::stoi(testing::read_file(dir / "port")));
        front.emplace(server::proxy::PlayerProxyConfig{
            .forwarding_secret = std::string(secret),
            .game_addr = loopback(engine_port),
            .limits = {.pending_total = 4096, .pending_per_address = 4096}});
        proxy_port = front->port();
    }
};

// The first call starts the engine and the proxy; later calls from the benchmarks reuse that one
// instance until the process exits.
Bed& bed() {
    static Bed instance;
    return instance;
}

// The read time-out turns a silent peer into a failed read after 10 seconds, which ping() and
// login() report as false instead of hanging.
protocol::Connection connect(std::uint16_t port) {
    auto socket = platform::Socket::connect(loopback(port), std::chrono::seconds(3));
    auto c = protocol::Connection::configure_socket(std::move(*socket));
    (void)c->set_read_timeout(std::chrono::seconds(10));
    return std::move(*c);
}

// The intent picks what follows on the connection: ping() passes 1 for status, login() passes 2
// for login.
std::vector<std::uint8_t> handshake(std::int32_t intent) {
    return protocol::ServerboundHandshakePacket{
        protocol::HandshakePacket{777, "localhost", 25565, intent}}
        .encode();
}

// One server-list exchange: status request and answer, ping and pong.
bool ping(std::uint16_t port) {
    auto c = connect(port);
    const auto request =
        protocol::ServerboundStatusPacket{protocol::ServerboundStatusPacket::StatusRequest{}}
            .encode();
    const auto ping = protocol::ServerboundStatusPacket{
        protocol::ServerboundStatusPacket::PingRequest{
            {42}}}.encode();
    // The steps run strictly in order and stop at the first failure. Only the arrival of the two
    // answers counts; their contents are not compared. Each call opens its own connection, so
    // connecting is part of the measured cost.
    return c.write_packet(handshake(1)) && c.write_packet(request) && c.read_packet() &&
           c.write_packet(ping) && c.read_packet().has_value();
}

// A packet that is nothing but its id: raw(3) is the single byte 3, as a varint below 128 fits in
// one byte.
std::vector<std::uint8_t> raw(std::int32_t id) {
    protocol::PacketWriter out;
    out.write_varint(id);
    return std::move(out).into_bytes();
}

// An offline login through to the play join (id 50).
bool login(std::uint16_t port, bool through_proxy) {
    auto c = connect(port);
    const auto start = protocol::ServerboundLoginPacket{
        protocol::ServerboundLoginPacket::LoginStart{
            "Bench", {}}}.encode();
    if (!c.write_packet(handshake(2)) || !c.write_packet(start)) return false;
    if (through_proxy) {
        if (!c.read_packet()) return false;  // Compression 256
        // Must happen before the next read, because the proxy frames everything after its
        // compression packet in the new format.
        c.set_compression(256);
    }
    if (!c.read_packet()) return false;  // LoginFinished
    // The first 3 acknowledges LoginFinished, the second answers the end of configuration. Exactly
    // one packet is read between them, so an engine that sent more there would make the join check
    // below see the wrong id.
    if (!c.write_packet(raw(3)) || !c.read_packet() || !c.write_packet(raw(3))) return false;
    auto join = c.read_packet();
    return join && join->id == 50;
}

void BM_StatusPingDirect(benchmark::State& state) {
    for (auto _ : state)
        if (!ping(bed().engine_port)) state.SkipWithError("ping failed");
    // Turns the iteration count into a rate, one item per ping.
    state.SetItemsProcessed(state.iterations());
}

void BM_StatusPingThroughRelay(benchmark::State& state) {
    for (auto _ : state)
        if (!ping(bed().proxy_port)) state.SkipWithError("ping failed");
    state.SetItemsProcessed(state.iterations());
}

// Direct and relayed pings in turn, so that both see the same load on a busy machine: the
// counters give each one's rate and the relay's share of the direct rate.
void BM_StatusPingRelayAgainstDirect(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Clock::duration direct{};
    Clock::duration relayed{};
    for (auto _ : state) {
        // t1 ends the direct ping and starts the relayed one, so no time falls between the two.
        // The benchmark's own time covers both pings together, hence the separate sums.
        const auto t0 = Clock::now();
        if (!ping(bed().engine_port)) state.SkipWithError("direct ping failed");
        const auto t1 = Clock::now();
        if (!ping(bed().proxy_port)) state.SkipWithError("relayed ping failed");
        direct += t1 - t0;
        relayed += Clock::now() - t1;
    }
    const auto per_second = [&](Clock::duration d) {
        return static_cast<double>(state.iterations()) / std::chrono::duration<double>(d).count();
    };
    state.counters["direct_per_s"] = per_second(direct);
    state.counters["relay_per_s"] = per_second(relayed);
    // The iteration count cancels out, leaving direct time over relayed time: 1000 rounds with 0.2
    // s direct and 0.5 s relayed give 5000 and 2000 per second, a share of 0.4.
    state.counters["relay_share"] = per_second(relayed) / per_second(direct);
}

void BM_OfflineLoginThroughProxy(benchmark::State& state) {
    for (auto _ : state)
        if (!login(bed().proxy_port, true)) state.SkipWithError("login failed");
    state.SetItemsProcessed(state.iterations());
}

// A second proxy in front of the same engine as bed(), set up for online logins. The account
// service is declared first so that it outlives the proxy that is given its URL.
struct OnlineBed {
    bench::LoopbackAccountService service;
    std::optional<bench::ListeningProxy> front;
    std::uint16_t port = 0;

    OnlineBed() {
        // Generated once per bed, so no login pays for making a key.
        auto pair = protocol::generate_rsa_key_pair(1024);
        front.emplace(server::proxy::PlayerProxyConfig{
            .forwarding_secret = std::string(secret),
            .key_pair =
                server::proxy::RsaLoginKey{*pair, protocol::encode_rsa_public_key_der(*pair)},
            .game_addr = loopback(bed().engine_port),
            .limits = {.pending_total = 4096, .pending_per_address = 4096},
            .discovery_url = service.discovery_url()});
        port = front->port();
    }
};

// The exchange's secret: any 16 bytes do.
const protocol::SharedSecret shared = [] {
    protocol::SharedSecret bytes{};
    // The cast keeps the low 8 bits: the bytes run 1, 38, 75 and so on, and index 7 gives 260,
    // stored as 4.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 1);
    return bytes;
}();

void BM_OnlineLoginThroughProxy(benchmark::State& state) {
    // Built ahead of the loop, which keeps key generation and proxy start out of the timing; being
    // static, it survives the library's repeated calls of this function.
    static OnlineBed online;
    for (auto _ : state)
        if (!bench::online_join(online.port, shared)) state.SkipWithError("login failed");
    state.SetItemsProcessed(state.iterations());
}

// Wall-clock time is used throughout because much of each exchange is spent waiting on the engine,
// a separate process whose work the benchmark thread's CPU time would miss.
BENCHMARK(BM_StatusPingDirect)->UseRealTime();
BENCHMARK(BM_StatusPingThroughRelay)->UseRealTime();
BENCHMARK(BM_StatusPingRelayAgainstDirect)->UseRealTime();
BENCHMARK(BM_OfflineLoginThroughProxy)->UseRealTime();
BENCHMARK(BM_OnlineLoginThroughProxy)->UseRealTime();

}  // namespace
