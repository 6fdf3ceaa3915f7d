// The supervisor's cost while a game runs. "engine-log": 10^6 game lines of 100 bytes from
// velmora-test-engine through the readers (echo to /dev/null, log ring, event push), and
// through a whole `velmora-server run` (its control API and services up, its output to
// /dev/null), each round next to `cat` draining the same flood through a pipe; the engine
// reports how long its writes were blocked; and how long a follower's page of the event log
// holds the log's lock. "idle": CPU and RSS of a supervisor over 60 s,
// both of `velmora-server run` as a program and of the sampler and readers watching a running
// test engine in this process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "server_folder.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/platform/process_usage.hpp"
#include "velmora/server/supervisor/engine_log.hpp"
#include "velmora/server/supervisor/sampler.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace {

using namespace velmora;
using test_engine::ChildProcess;

constexpr std::uint64_t flood_lines = 1'000'000;

nlohmann::json read_report(const std::filesystem::path& file) {
    std::ifstream in(file);
    return nlohmann::json::parse(in);
}

std::filesystem::path flood_scenario(const testing::TempDir& dir) {
    testing::write_file(dir / "scenario.json",
                        nlohmann::json{{"flood_lines", flood_lines},
                                       {"flood_line_bytes", 100},
                                       {"flood_report", (dir / "report.json").string()},
                                       {"done_after_ms", nullptr}}
                            .dump());
    return dir / "scenario.json";
}

// How the engine's flood went: lines a second and the longest and total time its writes
// were blocked.
struct Flood {
    double lines_per_s = 0;
    double blocked_max_ms = 0;
    double blocked_total_ms = 0;
};

Flood flood_of(const nlohmann::json& report) {
    return {static_cast<double>(flood_lines) / (report.at("elapsed_ns").get<double>() / 1e9),
            report.at("blocked_ns_max").get<double>() / 1e6,
            report.at("blocked_ns_total").get<double>() / 1e6};
}

void report_flood(benchmark::State& state, const Flood& flood) {
    state.counters["lines_per_s"] = flood.lines_per_s;
    state.counters["engine_blocked_max_ms"] = flood.blocked_max_ms;
    state.counters["engine_blocked_total_ms"] = flood.blocked_total_ms;
}

void engine_log_readers(benchmark::State& state) {
    std::FILE* sink = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        testing::TempDir dir;
        const auto scenario = flood_scenario(dir);
        auto server = server::ServerState::create(dir.path(), std::nullopt,
                                                  {.print = [](std::string_view) {}});
        auto engine = ChildProcess::start(
            {test_engine::test_engine_program().string()},
            {.env = {{"VELMORA_TEST_ENGINE_SCENARIO", scenario.string()}}, .cwd = {}});
        const auto pid = static_cast<std::uint32_t>(engine->pid());
        server->update_status([&](server::StatusRecord& s) { s.engine_pid = pid; });
        engine->close_stdin();
        server::supervisor::EngineLogHooks hooks{
            .echo =
                [sink](server::supervisor::GameStream, std::string_view line) {
                    std::fwrite(line.data(), 1, line.size(), sink);
                    std::fputc('\n', sink);
                },
            .flush = [sink](server::supervisor::GameStream) { std::fflush(sink); },
        };
        server::supervisor::engine_log_thread(
            server, [&](std::span<std::byte> b) { return engine->read_stdout(b); }, pid,
            server::supervisor::GameStream::standard_output, hooks);
        engine->wait();
        report_flood(state, flood_of(read_report(dir / "report.json")));
    }
    std::fclose(sink);
}
BENCHMARK(engine_log_readers)->Iterations(1)->Unit(benchmark::kMillisecond);

Flood cat_flood() {
    testing::TempDir dir;
    const auto scenario = flood_scenario(dir);
    const auto command =
        "\"" + test_engine::test_engine_program().string() + "\" </dev/null | cat >/dev/null";
    auto shell = ChildProcess::start(
        {"sh", "-c", command},
        {.env = {{"VELMORA_TEST_ENGINE_SCENARIO", scenario.string()}}, .cwd = {}});
    shell->wait();
    return flood_of(read_report(dir / "report.json"));
}

Flood real_run_flood() {
    testing::TempDir dir;
    velmora::bench::make_server_folder(dir.path());
    const auto scenario = flood_scenario(dir);
    const auto command = "exec \"" + std::string(VELMORA_SERVER_PROGRAM) + "\" --dir \"" +
                         dir.path().string() + "\" run >/dev/null";
    auto run = ChildProcess::start(
        {"sh", "-c", command},
        {.env = {{"VELMORA_TEST_ENGINE_SCENARIO", scenario.string()}}, .cwd = {}});
    // The engine writes its report once the whole flood went through the pipe.
    nlohmann::json report;
    while (report.is_null()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(dir / "report.json");
        report = nlohmann::json::parse(in, nullptr, false);
        if (report.is_discarded()) report = nullptr;
    }
    (void)run->write_stdin("stop\n");
    run->wait();
    return flood_of(report);
}

// The flood through a whole `velmora-server run`, each round beside `cat` draining the same
// flood just before it, so the ratio compares two runs on the same machine load.
void flood_through_a_real_run(benchmark::State& state) {
    for (auto _ : state) {
        const auto cat = cat_flood();
        const auto run = real_run_flood();
        report_flood(state, run);
        state.counters["cat_lines_per_s"] = cat.lines_per_s;
        state.counters["cat_blocked_max_ms"] = cat.blocked_max_ms;
        state.counters["ratio_to_cat"] = run.lines_per_s / cat.lines_per_s;
    }
}
BENCHMARK(flood_through_a_real_run)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

void cat_through_the_same_pipe(benchmark::State& state) {
    for (auto _ : state) {
        report_flood(state, cat_flood());
    }
}
BENCHMARK(cat_through_the_same_pipe)->Iterations(1)->Unit(benchmark::kMillisecond);

// How long a follower's read of a full event log holds the log's lock, and so the readers: a
// page of the 2000 held events, all game lines of 100 bytes.
void event_page_of_held_lines(benchmark::State& state) {
    server::EventLog log;
    const std::string line(100, 'x');
    for (std::size_t i = 0; i < server::EventLog::capacity; ++i) log.push_log_line(line);
    for (auto _ : state) {
        if (state.range(0) == 0) {
            std::lock_guard lock(log.mutex);
            benchmark::DoNotOptimize(log.events_since(0));
        } else {
            std::lock_guard lock(log.mutex);
            benchmark::DoNotOptimize(log.copy_since(0, nullptr));
        }
    }
    state.SetItemsProcessed(state.iterations() * server::EventLog::capacity);
}
// 0: the JSON page built under the lock; 1: the copies a follower takes under it.
BENCHMARK(event_page_of_held_lines)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

constexpr auto idle_period = std::chrono::seconds(60);

// CPU of a process over the idle period, as a percentage of one core.
double cpu_percent_over(std::uint32_t pid, std::chrono::seconds period) {
    const auto before = platform::process_cpu_seconds(pid).value_or(0);
    std::this_thread::sleep_for(period);
    const auto after = platform::process_cpu_seconds(pid).value_or(0);
    return (after - before) / static_cast<double>(period.count()) * 100.0;
}

void idle_run_program(benchmark::State& state) {
    for (auto _ : state) {
        testing::TempDir dir;
        velmora::bench::make_server_folder(dir.path());
        auto run =
            ChildProcess::start({VELMORA_SERVER_PROGRAM, "--dir", dir.path().string(), "run"}, {});
        (void)run->read_stdout_until("/INFO]: Done (");
        const auto pid = static_cast<std::uint32_t>(run->pid());
        state.counters["cpu_percent_of_core"] = cpu_percent_over(pid, idle_period);
        state.counters["rss_mb"] =
            static_cast<double>(platform::process_resident_bytes(pid).value_or(0)) / 1e6;
        (void)run->write_stdin("stop\n");
        run->wait();
    }
}
BENCHMARK(idle_run_program)->Iterations(1)->Unit(benchmark::kSecond);

void idle_watching_a_running_engine(benchmark::State& state) {
    for (auto _ : state) {
        testing::TempDir dir;
        auto engine =
            ChildProcess::start({test_engine::test_engine_program().string(), "--control-socket",
                                 (dir / ".velmora/engine.json").string()},
                                {});
        (void)engine->read_stdout_until("Starting minecraft server");
        const auto pid = static_cast<std::uint32_t>(engine->pid());
        auto server = server::ServerState::create(dir.path(), std::nullopt,
                                                  {.print = [](std::string_view) {}});
        server->update_status([&](server::StatusRecord& s) { s.engine_pid = pid; });
        std::thread(server::supervisor::engine_log_thread, server,
                    server::supervisor::ReadSome(
                        [&](std::span<std::byte> b) { return engine->read_stdout(b); }),
                    pid, server::supervisor::GameStream::standard_output,
                    server::supervisor::EngineLogHooks{})
            .detach();
        std::thread(server::supervisor::sampler_thread, server).detach();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        state.counters["cpu_percent_of_core"] =
            cpu_percent_over(platform::process_id(), idle_period);
        state.counters["samples_with_game_answer"] = static_cast<double>(
            !server->status().sample.is_null() && !server->status().sample.at("game").is_null());
        engine->kill_now();
        engine->wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
BENCHMARK(idle_watching_a_running_engine)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
