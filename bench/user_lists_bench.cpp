// Loading and writing large ban lists, and the JSON reader on an object with very many
// member names (the repeated-name check must not make it quadratic).
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "velmora/server_files/json.hpp"
#include "velmora/server_files/user_lists.hpp"
#include "velmora/testing/temp_dir.hpp"

using namespace velmora::server_files;

namespace {

std::string ban_file(int n) {
    BanList list("unused.json");
    std::string text = "[";
    for (int i = 0; i < n; ++i) {
        if (i > 0) text += ",";
        text += fmt::format(
            R"({{"uuid":"{:08x}-0000-3000-8000-{:012x}","name":"player{}","created":"2024-01-15 10:30:00 +0000",)"
            R"("source":"Server","expires":"forever","reason":"Banned by an operator."}})",
            i, i * 7919, i);
    }
    return text + "]";
}

void parse_bans(benchmark::State& state) {
    const std::string text = ban_file(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        BanList list("unused.json");
        auto ok = list.parse(text);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parse_bans)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void write_bans(benchmark::State& state) {
    BanList list("unused.json");
    (void)list.parse(ban_file(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        auto text = list.to_json();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(write_bans)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// An offline edit of a list file: load_or_keep and the atomic save, beside reading the file
// and writing its bytes back in place, the floor of any edit.
void offline_edit_bans(benchmark::State& state) {
    velmora::testing::TempDir dir;
    const auto path = dir / "banned-players.json";
    velmora::testing::write_file(path, ban_file(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        BanList list(path);
        if (!list.load_or_keep() || !list.save()) state.SkipWithError("edit failed");
    }
}
BENCHMARK(offline_edit_bans)->Arg(100000)->Unit(benchmark::kMillisecond);

void plain_read_write_bans(benchmark::State& state) {
    velmora::testing::TempDir dir;
    const auto path = dir / "banned-players.json";
    velmora::testing::write_file(path, ban_file(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        const auto text = velmora::testing::read_file(path);
        velmora::testing::write_file(path, text);
    }
}
BENCHMARK(plain_read_write_bans)->Arg(100000)->Unit(benchmark::kMillisecond);

void parse_wide_object(benchmark::State& state) {
    std::string text = "{";
    for (int i = 0; i < state.range(0); ++i)
        text += fmt::format("{}\"k{}\":{}", i ? "," : "", i % 1000 == 999 ? 0 : i, i);
    text += "}";
    for (auto _ : state) {
        auto v = json::parse(text, true);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(parse_wide_object)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
