// JavaHashMap against std::unordered_map on player-list sized maps, and on a hostile list
// whose names all share one hash (so everything lands in one tree bin).
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "velmora/core/java_hash_map.hpp"

namespace {

// Each round fills a new map from ready-made keys, removes the keys at even indexes and reads the
// size. The key lists are built before the timed loop, so making the strings costs nothing in the
// results, while growing the map from empty does. The standard map runs the same steps in a loop
// of its own, so a change to one loop has to be made in the other too or the figures stop being
// comparable.
std::vector<std::string> plain_keys(std::size_t n) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back("player_" + std::to_string(i));
    return keys;
}

// 2^blocks names of "Aa"/"BB" blocks: equal String.hashCode for all of them.
std::vector<std::string> colliding_keys(int blocks) {
    std::vector<std::string> keys;
    for (long bits = 0; bits < (1L << blocks); ++bits) {
        std::string key;
        // Bit b picks block b, so no two names are equal: with 2 blocks, bits 1 gives "BBAa" and
        // bits 2 gives "AaBB". Both blocks hash to 2112 (65 * 31 + 97 and 66 * 31 + 66), and that
        // keeps the hashes equal.
        for (int b = 0; b < blocks; ++b) key += (bits >> b) & 1 ? "BB" : "Aa";
        keys.push_back(std::move(key));
    }
    return keys;
}

void insert_then_remove_half(benchmark::State& state, const std::vector<std::string>& keys) {
    for (auto _ : state) {
        velmora::core::JavaHashMap<int> map;
        for (const auto& key : keys) map.insert(key, 1);
        for (std::size_t i = 0; i < keys.size(); i += 2)
            benchmark::DoNotOptimize(map.remove(keys[i]));
        benchmark::DoNotOptimize(map.size());
    }
    // Items are keys, not operations: 1000 keys mean 1000 inserts and 500 removals but count as
    // 1000.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}

void BM_java_hash_map_plain(benchmark::State& state) {
    insert_then_remove_half(state, plain_keys(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_java_hash_map_plain)->Arg(1000)->Arg(100000);

void BM_java_hash_map_one_hash(benchmark::State& state) {
    insert_then_remove_half(state, colliding_keys(static_cast<int>(state.range(0))));
}
// The argument is an exponent here: 10 gives 1024 names and 14 gives 16384.
BENCHMARK(BM_java_hash_map_one_hash)->Arg(10)->Arg(14);

void BM_unordered_map_plain(benchmark::State& state) {
    const auto keys = plain_keys(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::unordered_map<std::string, int> map;
        for (const auto& key : keys) map.emplace(key, 1);
        for (std::size_t i = 0; i < keys.size(); i += 2)
            benchmark::DoNotOptimize(map.erase(keys[i]));
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(BM_unordered_map_plain)->Arg(1000)->Arg(100000);

}  // namespace
