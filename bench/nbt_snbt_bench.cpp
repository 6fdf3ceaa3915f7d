// SNBT reading of an item-sized value and of a large flat compound.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <string>

#include "velmora/core/nbt_snbt.hpp"

namespace {

// Times snbt_to_nbt on text built before the loop, with rates in bytes of SNBT. The item mixes
// nesting, quoting and typed numbers, while the flat compound puts 100000 keys at one level.
void snbt_item(benchmark::State& state) {
    const std::string text =
        "{id:\"minecraft:diamond_sword\",Count:1b,tag:{Damage:12,Enchantments:[{id:\"sharpness\","
        "lvl:5s},{id:\"unbreaking\",lvl:3s}],display:{Name:'{\"text\":\"Blade\"}',Lore:['a','b']},"
        "AttributeModifiers:[{UUID:[I;1,2,3,4],Amount:1.5d,Operation:0}]}}";
    for (auto _ : state) benchmark::DoNotOptimize(velmora::core::snbt_to_nbt(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(snbt_item);

void snbt_flat_compound(benchmark::State& state) {
    std::string text = "{";
    // Keys run downwards from k100000 to k1, each with its own number as a long. The text ends in
    // "k1:1L,}", so the parser also meets a trailing comma.
    for (int i = 100'000; i > 0; --i) text += fmt::format("k{}:{}L,", i, i);
    text += "}";
    for (auto _ : state) benchmark::DoNotOptimize(velmora::core::snbt_to_nbt(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(snbt_flat_compound)->Unit(benchmark::kMillisecond);

}  // namespace
