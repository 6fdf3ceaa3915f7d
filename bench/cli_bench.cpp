// The command line's cost, each beside its floor in the same run:
//   ApiClient::request (GET /api/v1/status) against a scripted API, and a bare exchange of the
//   same bytes with the same API (connect, send, read to the end, close);
//   `velmora-server status` for a folder without a server (the lock probe), and `true`.
#include <benchmark/benchmark.h>

#include "api_client.hpp"
#include "fake_control_api.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace {

using namespace velmora;

const std::string status_reply = server::testing::http_reply(
    200, R"({"engine_pid":4,"phase":"running","sample":{"game":{"tps":20.0}}})");

void BM_ApiClientRequest(benchmark::State& state) {
    testing::TempDir dir;
    server::testing::FakeControlApi api(dir.path());
    api.answer(status_reply);
    const auto client = **server::cli::ApiClient::open(dir.path());
    for (auto _ : state) {
        auto reply =
            client.request("GET", "/api/v1/status", std::nullopt, std::chrono::seconds(60));
        if (!reply) state.SkipWithError(reply.error().message.c_str());
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_ApiClientRequest)->UseRealTime();

void BM_BareExchange(benchmark::State& state) {
    testing::TempDir dir;
    server::testing::FakeControlApi api(dir.path());
    api.answer(status_reply);
    const std::string request =
        "GET /api/v1/status HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
    for (auto _ : state) {
        auto socket = platform::Socket::connect(api.address(), std::chrono::seconds(5));
        (void)socket->send({reinterpret_cast<const std::uint8_t*>(request.data()), request.size()});
        std::uint8_t buffer[4096];
        while (true) {
            const auto got = socket->receive(buffer);
            if (!got || *got == 0) break;
        }
    }
}
BENCHMARK(BM_BareExchange)->UseRealTime();

void BM_StatusCommandStopped(benchmark::State& state) {
    testing::TempDir dir;
    for (auto _ : state) {
        const auto ran = testing::run_process(
            {VELMORA_SERVER_PROGRAM, "--dir", dir.path().string(), "status", "--json"});
        if (ran.exit_code != 0) state.SkipWithError(ran.err.c_str());
    }
}
BENCHMARK(BM_StatusCommandStopped)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TrueProgram(benchmark::State& state) {
    for (auto _ : state) (void)testing::run_process({"true"});
}
BENCHMARK(BM_TrueProgram)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
