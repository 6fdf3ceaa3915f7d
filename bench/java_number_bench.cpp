// Java float texts against the bare shortest form of std::to_chars they are built on.
#include <benchmark/benchmark.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <random>
#include <vector>

#include "velmora/core/java_number.hpp"

namespace {

// Each iteration converts one value. The two double benchmarks walk the same list in the same
// order, since the fixed seed rebuilds it identically for both, and they wrap to its start after
// 4096 values. Parsing is timed alone, on one fixed text.
std::vector<double> sample_doubles() {
    std::mt19937_64 random(42);
    std::vector<double> values;
    while (values.size() < 4096) {
        // Random bits rather than a uniform range spread the values over the whole exponent range;
        // infinities and NaNs are drawn again.
        const double d = std::bit_cast<double>(random());
        if (std::isfinite(d)) values.push_back(d);
    }
    return values;
}

void java_double_to_string(benchmark::State& state) {
    const auto values = sample_doubles();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(velmora::core::java_double_to_string(values[i++ % values.size()]));
    }
}
BENCHMARK(java_double_to_string);

void to_chars_shortest(benchmark::State& state) {
    const auto values = sample_doubles();
    // The shortest form of a double takes at most 24 characters, so the conversion always fits.
    std::array<char, 64> buf{};
    std::size_t i = 0;
    for (auto _ : state) {
        auto r = std::to_chars(buf.data(), buf.data() + buf.size(), values[i++ % values.size()]);
        benchmark::DoNotOptimize(r.ptr);
    }
}
BENCHMARK(to_chars_shortest);

void java_parse_int(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            velmora::core::java_parse_int("-2147483648", velmora::core::java_int_max));
}
BENCHMARK(java_parse_int);

}  // namespace
