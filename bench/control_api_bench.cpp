// The control API's hot paths, each beside its baseline in the same run:
//   GET /api/v1/status from 32 concurrent clients, against a bare loop on the same machine
//   that accepts, reads the request, writes a fixed answer and closes (requests per second,
//   and each client's 99th-percentile latency as a counter). With ab (apache2-utils) on the
//   PATH, `ab -c 32` runs against both as well.
//   Event pushes while 64 event-stream followers read over loopback, against pushes with no
//   follower.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "velmora/platform/socket_address.hpp"
#include "velmora/platform/socket_control.hpp"
#include "velmora/server/api/control_api.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

// A view without a copy: the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One whole exchange: connect, send, read until the server closes.
bool one_request(const platform::SocketAddress& address, std::string_view request) {
    auto socket = platform::Socket::connect(address, std::chrono::seconds(5));
    if (!socket) return false;
    if (!socket->send(bytes_of(request))) return false;
    std::uint8_t buffer[4096];
    // Tells an answer from a connection closed without one, which counts as a failure.
    std::size_t total = 0;
    for (;;) {
        auto got = socket->receive(buffer);
        if (!got) return false;
        if (*got == 0) return total > 0;
        total += *got;
    }
}

// Members are destroyed in reverse order, so the API goes before the state it serves and the
// folder goes last.
struct ApiUnderTest {
    testing::TempDir dir;
    std::shared_ptr<server::ServerState> state;
    std::optional<server::api::ControlApi> api;
    std::string request;

    ApiUnderTest() {
        server::ServerState::Options options;
        options.print = [](std::string_view) {};
        state = server::ServerState::create(dir.path(), std::nullopt, options);
        auto started = server::api::start_control_api(state, server_launch::Settings{});
        if (!started) throw std::runtime_error(started.error().message);
        api.emplace(std::move(*started));
        // Built once, so the timed loop spends nothing on formatting.
        request = "GET /api/v1/status HTTP/1.1\r\nHost: " + api->address().to_string() +
                  "\r\nAuthorization: Bearer " + api->token() + "\r\n\r\n";
    }
};

// The baseline: one thread that accepts, reads the request once, answers and closes.
struct BareLoop {
    platform::Listener listener;
    platform::SocketAddress address;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::string request;

    BareLoop() {
        listener =
            *platform::Listener::bind(*platform::SocketAddress::from_literal("127.0.0.1", 0), 256);
        // Port 0 lets the system choose a free port, so the real address has to be read back
        // before the request can name it.
        address = *listener.local_address();
        request = "GET /api/v1/status HTTP/1.1\r\nHost: " + address.to_string() + "\r\n\r\n";
        // Started last, because the thread uses the listener through this as soon as it runs.
        thread = std::thread([this] {
            // Content-Length must match the body: 19 characters of JSON and the newline make 20.
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: "
                "close\r\nContent-Length: 20\r\n\r\n"
                "{\"phase\":\"running\"}\n";
            std::uint8_t buffer[8192];
            while (!stop) {
                // The limited wait lets the loop look at the stop flag about every 100 ms; blocked
                // in accept, it would never see it and the destructor's join would hang.
                auto ready =
                    platform::wait_readable(listener.socket(), std::chrono::milliseconds(100));
                if (!ready || !*ready) continue;
                auto socket = listener.accept();
                if (!socket) continue;
                (void)socket->receive(buffer);
                (void)socket->send(bytes_of(answer));
                // Ends the sending side, which is the end of stream that one_request reads for.
                platform::shutdown_send(*socket);
            }
        });
    }
    // A std::thread destroyed while still joinable terminates the program, so the loop is stopped
    // and joined first.
    ~BareLoop() {
        stop = true;
        thread.join();
    }
};

// All 32 benchmark threads share this instance. Initialization of a local static is thread-safe:
// one thread constructs it while the others wait.
ApiUnderTest& api_under_test() {
    static ApiUnderTest instance;
    return instance;
}
BareLoop& bare_loop() {
    static BareLoop instance;
    return instance;
}

void requests(benchmark::State& state, const platform::SocketAddress& address,
              const std::string& request) {
    std::vector<double> latencies;
    // Reserved up front because push_back runs inside the timed loop, where reallocations would
    // count.
    latencies.reserve(65536);
    std::int64_t failed = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        // A failed exchange is counted, and its time still enters the latencies.
        if (!one_request(address, request)) ++failed;
        latencies.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(latencies.begin(), latencies.end());
    // With 200 samples this picks index 198 of the sorted list; with no samples it reports 0.
    const double p99 = latencies.empty()
                           ? 0
                           : latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    // The figure is the mean of the threads' own percentiles, not the percentile of all requests
    // together. The failed counter below is summed over the threads.
    state.counters["p99_us"] = benchmark::Counter(p99, benchmark::Counter::kAvgThreads);
    state.counters["failed"] =
        benchmark::Counter(static_cast<double>(failed), benchmark::Counter::kDefaults);
    state.SetItemsProcessed(state.iterations());
}

void BM_StatusRequests_ControlApi(benchmark::State& state) {
    auto& api = api_under_test();
    requests(state, api.api->address(), api.request);
}

void BM_StatusRequests_BareLoop(benchmark::State& state) {
    auto& bare = bare_loop();
    requests(state, bare.address, bare.request);
}

// Real time is used because the clients mostly wait on sockets, which CPU time would leave out.
BENCHMARK(BM_StatusRequests_BareLoop)->Threads(32)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_StatusRequests_ControlApi)->Threads(32)->UseRealTime()->MinTime(2.0);

// `ab -c 32 -n 20000` against an address; its own requests per second and 99th percentile.
void run_ab(benchmark::State& state, const platform::SocketAddress& address,
            const std::string& token) {
    if (!testing::have_program("ab")) {
        state.SkipWithError("ab (apache2-utils) is not installed");
        return;
    }
    for (auto _ : state) {
        std::vector<std::string> argv = {"ab", "-q", "-c", "32", "-n", "20000"};
        // The bare loop passes an empty token and so gets no Authorization header.
        if (!token.empty()) argv.insert(argv.end(), {"-H", "Authorization: Bearer " + token});
        argv.push_back("http://" + address.to_string() + "/api/v1/status");
        const auto result = testing::run_process(argv);
        // Reused by each search below; a line missing from ab's output leaves its counter unset.
        std::smatch m;
        if (std::regex_search(result.out, m, std::regex(R"(Requests per second:\s+([0-9.]+))")))
            state.counters["ab_requests_per_s"] = std::stod(m[1]);
        if (std::regex_search(result.out, m, std::regex(R"(\n\s+99%\s+([0-9]+))")))
            state.counters["ab_p99_ms"] = std::stod(m[1]);
        // ab counts an answer whose length differs from the first one's as failed; the status
        // body's length changes with its uptime, so only the other kinds are failures here.
        if (std::regex_search(
                result.out, m,
                std::regex(
                    R"(Connect: ([0-9]+), Receive: ([0-9]+), Length: [0-9]+, Exceptions: ([0-9]+))")))
            state.counters["ab_failed"] = std::stod(m[1]) + std::stod(m[2]) + std::stod(m[3]);
        else if (std::regex_search(result.out, m, std::regex(R"(Failed requests:\s+([0-9]+))")))
            state.counters["ab_failed"] = std::stod(m[1]);
    }
}

void BM_Ab_BareLoop(benchmark::State& state) {
    run_ab(state, bare_loop().address, "");
}
void BM_Ab_ControlApi(benchmark::State& state) {
    auto& api = api_under_test();
    run_ab(state, api.api->address(), api.api->token());
}

// One iteration is enough, since a single ab run already makes 20000 requests.
BENCHMARK(BM_Ab_BareLoop)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ab_ControlApi)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Followers of the event stream: each reads its socket until the stream ends.
struct Followers {
    std::vector<std::thread> readers;
    // Atomic because every reader thread adds to it while the benchmark thread reads it.
    std::atomic<std::uint64_t> bytes{0};

    Followers(const ApiUnderTest& api, int count) {
        const std::string request =
            "GET /api/v1/events HTTP/1.1\r\nHost: " + api.api->address().to_string() +
            "\r\nAuthorization: Bearer " + api.api->token() +
            "\r\nAccept: text/event-stream\r\n\r\n";
        for (int i = 0; i < count; ++i) {
            auto socket = platform::Socket::connect(api.api->address(), std::chrono::seconds(5));
            if (!socket || !socket->send(bytes_of(request)))
                throw std::runtime_error("follower connect failed");
            // The thread owns its socket but adds to bytes through this, so the object must stay
            // in place until join returns.
            readers.emplace_back([this, s = std::move(*socket)]() mutable {
                std::vector<std::uint8_t> buffer(65536);
                for (;;) {
                    auto got = s.receive(buffer);
                    if (!got || *got == 0) return;
                    bytes += *got;
                }
            });
        }
        // A connect can succeed before the API has accepted the connection, so the API's own count
        // is what shows that all followers are in. The count covers every connection, so the API
        // must have no other clients.
        while (api.api->open_connections() < count)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Returns once every stream has ended, so the API must be shut down first.
    void join() {
        for (auto& t : readers) t.join();
    }
};

void BM_EventPushes(benchmark::State& state) {
    const int follower_count = static_cast<int>(state.range(0));
    // A separate instance, not the shared one, so its only connections are the followers. Declared
    // before them, it also outlives them.
    ApiUnderTest api;
    Followers followers(api, follower_count);
    // Let every stream reach its wait before the clock starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::int64_t n = 0;
    for (auto _ : state)
        api.state->events().push(
            "chat", nlohmann::json{{"name", "Ann"}, {"text", "hello there"}, {"n", ++n}});
    state.SetItemsProcessed(state.iterations());
    // Gives the followers time to read what is still on its way before their bytes are reported;
    // the timed loop is already over.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    state.counters["follower_MB"] = static_cast<double>(followers.bytes.load()) / 1e6;
    // Destroying the API ends the streams and so lets the readers return. Joining first would wait
    // forever.
    api.api.reset();
    followers.join();
}

// Zero followers is the baseline for the cost that 64 add to a push.
BENCHMARK(BM_EventPushes)->Arg(0)->Arg(64)->UseRealTime()->MinTime(1.0);

}  // namespace
