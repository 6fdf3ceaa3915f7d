// Rebuilding paletted containers: 4096 block ids with 1, 16, 256 and 300 distinct values,
// against the memory bandwidth of copying the same ids.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "velmora/protocol/chunk.hpp"

namespace {

// 7919 is prime and shares no factor with the counts used here, so every residue turns up: 16
// distinct values give the ids 1, 4, 7 up to 46, in scattered order. The count must be at least 1,
// since it is a divisor.
std::vector<std::int32_t> section(std::int64_t distinct) {
    std::vector<std::int32_t> ids(4096);
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = static_cast<std::int32_t>((i * 7919) % static_cast<std::size_t>(distinct)) * 3 + 1;
    return ids;
}

void BM_write_paletted_container(benchmark::State& state) {
    auto ids = section(state.range(0));
    for (auto _ : state) {
        auto c = velmora::protocol::write_paletted_container(ids, false, 15);
        benchmark::DoNotOptimize(c);
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_write_paletted_container)->Arg(1)->Arg(16)->Arg(256)->Arg(300);

void BM_copy_section_ids(benchmark::State& state) {
    auto ids = section(300);
    // Allocated once outside the loop, so a round times just the 16 KiB copy.
    std::vector<std::int32_t> out(ids.size());
    for (auto _ : state) {
        std::memcpy(out.data(), ids.data(), ids.size() * sizeof(std::int32_t));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_copy_section_ids);

}  // namespace
