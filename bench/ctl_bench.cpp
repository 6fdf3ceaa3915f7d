// velmora-ctl's exchange with a game, each beside its baseline in the same run:
//   status lines over one connection through the tool's request path (send, read the line,
//   check UTF-8 and depth, parse, classify, print sorted), against a raw socket that sends
//   the same line to the same test engine and reads its reply line without looking at it;
//   the difference is what the tool adds per line.
//   A 10 MB reply line checked, parsed and printed, against nlohmann's parse alone (and our
//   printing alone against nlohmann's dump), with
//   jq -c over the same text timed once as a counter.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "velmora/ctl/json_text.hpp"
#include "velmora/ctl/session.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

constexpr const char* token = "bench-token";

// A test engine serving its endpoint in a temporary folder for the whole run.
struct Engine {
    testing::TempDir dir;
    std::optional<test_engine::ChildProcess> child;

    Engine() {
        testing::write_file(dir / "scenario.json", std::string(R"({"token": ")") + token + "\"}");
        auto started = test_engine::ChildProcess::start(
            {test_engine::test_engine_program().string(), "--control-socket", endpoint().string()},
            {{{"VELMORA_TEST_ENGINE_SCENARIO", (dir / "scenario.json").string()}}, dir.path()});
        if (!started) throw std::runtime_error(started.error());
        child.emplace(std::move(*started));
        while (!fs::exists(endpoint())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    [[nodiscard]] fs::path endpoint() const { return dir / "velmora-control.json"; }
};

Engine& engine() {
    static Engine running;
    return running;
}

void BM_ctl_status_line(benchmark::State& state) {
    ctl::ControlSession session;
    session.endpoint = engine().endpoint();
    std::size_t printed = 0;
    for (auto _ : state) {
        auto reply = ctl::connect(session, "status");
        if (!reply) {
            state.SkipWithError(reply.error().reply.dump().c_str());
            return;
        }
        printed += ctl::write_json(*reply, false).size() + 1;
    }
    state.counters["bytes_printed_per_line"] =
        static_cast<double>(printed) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ctl_status_line)->Iterations(1000)->Repetitions(3)->ReportAggregatesOnly(true);

// The same request and reply on a plain socket: write the line, read to the line feed.
void BM_raw_loopback_status_round_trip(benchmark::State& state) {
    const auto text = testing::read_file(engine().endpoint());
    const auto port = nlohmann::json::parse(text)["port"].get<std::uint16_t>();
    auto socket = platform::Socket::connect(
        *platform::SocketAddress::from_literal("127.0.0.1", port), std::chrono::seconds(5));
    if (!socket) {
        state.SkipWithError("connect");
        return;
    }
    (void)socket->set_no_delay(true);
    const auto exchange = [&](std::string_view line) {
        std::span<const std::uint8_t> out(reinterpret_cast<const std::uint8_t*>(line.data()),
                                          line.size());
        if (!socket->send(out)) return false;
        std::uint8_t buffer[8192];
        for (;;) {
            auto got = socket->receive(buffer);
            if (!got || *got == 0) return false;
            if (buffer[*got - 1] == '\n') return true;
        }
    };
    if (!exchange(std::string("auth ") + token + "\n")) {
        state.SkipWithError("auth");
        return;
    }
    for (auto _ : state) {
        if (!exchange("status\n")) {
            state.SkipWithError("exchange");
            return;
        }
    }
}
BENCHMARK(BM_raw_loopback_status_round_trip)
    ->Iterations(1000)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// About 10 MB of the shape a "blocks" reply has: many small objects with a few members.
const std::string& big_reply() {
    static const std::string text = [] {
        std::string out = R"({"blocks":[)";
        for (int i = 0; out.size() < 10'000'000; ++i) {
            if (i > 0) out += ',';
            out += R"({"pos":[)" + std::to_string(i % 512) + "," + std::to_string(i % 320 - 64) +
                   "," + std::to_string(-i % 512) + R"(],"block":"minecraft:stone","light":)" +
                   std::to_string(i % 16) + "}";
        }
        return out + R"(],"count":1})";
    }();
    return text;
}

void BM_ctl_reply_10mb_parse_and_print(benchmark::State& state) {
    const auto& text = big_reply();
    for (auto _ : state) {
        auto value = ctl::parse_json(text);
        if (!value) {
            state.SkipWithError("parse");
            return;
        }
        benchmark::DoNotOptimize(ctl::write_json(*value, false));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ctl_reply_10mb_parse_and_print)->Unit(benchmark::kMillisecond);

void BM_ctl_print_10mb(benchmark::State& state) {
    const auto value = ctl::parse_json(big_reply()).value();
    for (auto _ : state) benchmark::DoNotOptimize(ctl::write_json(value, false));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big_reply().size()));
}
BENCHMARK(BM_ctl_print_10mb)->Unit(benchmark::kMillisecond);

void BM_nlohmann_dump_10mb(benchmark::State& state) {
    const auto value = nlohmann::json::parse(big_reply());
    for (auto _ : state) benchmark::DoNotOptimize(value.dump());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big_reply().size()));
}
BENCHMARK(BM_nlohmann_dump_10mb)->Unit(benchmark::kMillisecond);

void BM_nlohmann_parse_10mb(benchmark::State& state) {
    const auto& text = big_reply();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_nlohmann_parse_10mb)->Unit(benchmark::kMillisecond);

// jq, a separate printer of the same form: one run, process start included, as a counter.
void BM_jq_10mb_once(benchmark::State& state) {
    if (!testing::have_program("jq")) {
        state.SkipWithError("jq is missing");
        return;
    }
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        const auto run = testing::run_process({"jq", "-c", "."}, big_reply());
        const auto took =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
        if (run.exit_code != 0) state.SkipWithError("jq failed");
        state.counters["jq_ms"] = took.count();
    }
}
BENCHMARK(BM_jq_10mb_once)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
