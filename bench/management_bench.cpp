// Management requests per second through npm `ws` clients, over one connection and over 32,
// plain and TLS; the same load against `ws`'s own echo server on this machine is the peer's
// figure. Each run's time is what the client measured for its requests alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "velmora/server/management/connection.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora::server;
using namespace velmora::server::management;

// Each iteration starts a node process running bench_load.js, hands it one JSON options string and
// reads back a JSON result with "seconds" and "requests". load() drives all four variants. It
// builds a Server even for the echo runs, because the TLS echo options name the certificate and
// key files that Server's constructor makes. The Server must outlive the loop: its listener thread
// serves the client, and its destructor stops that thread before it closes the clients.
const fs::path peers = VELMORA_MANAGEMENT_NODE_PEERS;
constexpr const char* secret = "BenchSecretBenchSecretBenchSecretBenchSe";

// The listener thread captures this and uses listener, service and stop by reference, so a Server
// has to stay at one address until its destructor has joined the thread.
struct Server {
    velmora::testing::TempDir dir;
    std::shared_ptr<ManagementService> service = std::make_shared<ManagementService>();
    velmora::platform::Listener listener;
    // Written by the destroying thread and read by the listener thread, hence atomic.
    std::atomic<bool> stop{false};
    std::thread thread;
    std::string cert, key;

    explicit Server(bool tls) {
        service->state = ServerState::create(dir.path(), std::nullopt);
        service->state->set_phase(Phase::running);
        service->config.secret = secret;
        if (tls) {
            // The keystore is created first, because the password that call returns is the one
            // needed to load it.
            auto password = create_management_keystore(dir.path(), "");
            service->config.tls =
                *load_management_keystore(dir.path(), default_keystore_path, *password);
            // The same kind of key for the echo server: P-256, self-signed.
            cert = (dir / "echo.crt").string();
            key = (dir / "echo.key").string();
            (void)velmora::testing::run_process(
                {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-nodes", "-subj", "/CN=echo", "-days", "1", "-keyout", key, "-out", cert});
        }
        // The handler only returns the connection it was called on, so the figure is transport and
        // dispatch rather than the work of a method.
        service->methods.add(
            "server/status",
            [](const ManagementCall& call) -> std::expected<nlohmann::json, RpcError> {
                return nlohmann::json{{"connection", call.connection}};
            });
        // Port 0 lets the system pick a free port; load() reads the real one back through
        // local_address().
        listener = std::move(*velmora::platform::Listener::bind(
            *velmora::platform::SocketAddress::from_literal("127.0.0.1", 0)));
        // Started last, once the state, secret, TLS, method table and listener it works with are
        // in place.
        thread = std::thread([this] { management_listener_thread(listener, service, stop); });
    }
    ~Server() {
        // The order matters: joining the listener thread first means it can add no client after
        // the snapshot below. The streams are then shut down, and the wait comes last.
        stop.store(true);
        thread.join();
        for (const auto& [n, client] : service->clients.snapshot()) client->stream->shutdown();
        wait_until_idle(*service);
    }
};

void load(benchmark::State& state, bool tls, bool echo) {
    if (!fs::exists(peers / "node_modules/ws")) {
        state.SkipWithError("npm ws is missing: run scripts/setup");
        return;
    }
    const int connections = static_cast<int>(state.range(0));
    const int requests = connections == 1 ? 5000 : 500;
    Server server(tls);
    nlohmann::json options{{"connections", connections}, {"requests", requests}};
    if (echo) {
        options["echo"] = {{"tls", tls}, {"cert", server.cert}, {"key", server.key}};
    } else {
        options["url"] = (tls ? "wss://127.0.0.1:" : "ws://127.0.0.1:") +
                         std::to_string(server.listener.local_address()->port()) + "/";
        options["headers"] = {{"Authorization", std::string("Bearer ") + secret}};
    }
    double total = 0;
    for (auto _ : state) {
        const auto run = velmora::testing::run_process(
            {"node", (peers / "bench_load.js").string(), options.dump()});
        // Parsing without exceptions turns malformed output into a discarded value, which contains
        // no "seconds", so bad output and a failed exit take the same error path.
        const auto result = nlohmann::json::parse(run.out.empty() ? "{}" : run.out, nullptr, false);
        if (run.exit_code != 0 || !result.contains("seconds")) {
            state.SkipWithError(("the load client failed: " + run.err).c_str());
            return;
        }
        state.SetIterationTime(result["seconds"].get<double>());
        total += result["requests"].get<double>();
    }
    // The rate divides by the summed manual time: three runs of 5000 reported requests at 0.5 s
    // each give 15000 / 1.5 = 10000 per second.
    state.counters["requests"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
}

void BM_ManagementPlain(benchmark::State& s) {
    load(s, false, false);
}
void BM_WsEchoPlain(benchmark::State& s) {
    load(s, false, true);
}
void BM_ManagementTls(benchmark::State& s) {
    load(s, true, false);
}
void BM_WsEchoTls(benchmark::State& s) {
    load(s, true, true);
}

// The iteration count is fixed because each iteration costs a whole node process. The arguments 1
// and 32 are the connection counts load() reads from range(0).
BENCHMARK(BM_ManagementPlain)
    ->Arg(1)
    ->Arg(32)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WsEchoPlain)
    ->Arg(1)
    ->Arg(32)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManagementTls)
    ->Arg(1)
    ->Arg(32)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WsEchoTls)
    ->Arg(1)
    ->Arg(32)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
