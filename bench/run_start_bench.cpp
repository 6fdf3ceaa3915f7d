// How fast `velmora-server run` gets the game going and passes on a console stop. "start":
// from spawning `run` to the engine's "Done (" on the supervisor's output, beside the test
// engine started alone the same way; the difference is the supervisor's start-up (settings,
// checks, the engine's --help run, the lock, server.properties). "stop": from "stop" typed
// on the supervisor's standard input to the engine's "Stopping server" coming back, beside
// the same round trip with the engine alone.
#include <benchmark/benchmark.h>

#include <chrono>

#include "child_process.hpp"
#include "server_folder.hpp"

namespace {

using namespace velmora;
using test_engine::ChildProcess;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void time_start_and_stop(benchmark::State& state, const std::vector<std::string>& argv) {
    double stop_ms = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto process = ChildProcess::start(argv, {});
        if (!process || !process->read_stdout_until("/INFO]: Done (")) {
            state.SkipWithError("the game did not start");
            return;
        }
        state.SetIterationTime(ms_since(start) / 1000.0);
        const auto typed = Clock::now();
        (void)process->write_stdin("stop\n");
        (void)process->read_stdout_until("/INFO]: Stopping server");
        stop_ms += ms_since(typed);
        process->wait();
    }
    state.counters["stop_round_trip_ms"] =
        benchmark::Counter(stop_ms, benchmark::Counter::kAvgIterations);
}

void start_engine_alone(benchmark::State& state) {
    time_start_and_stop(state, {test_engine::test_engine_program().string()});
}
BENCHMARK(start_engine_alone)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void start_through_run(benchmark::State& state) {
    testing::TempDir dir;
    velmora::bench::make_server_folder(dir.path());
    time_start_and_stop(state, {VELMORA_SERVER_PROGRAM, "--dir", dir.path().string(), "run"});
}
BENCHMARK(start_through_run)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
