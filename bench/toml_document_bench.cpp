// The TOML reader and editor on the template: a parse, one layout-preserving edit (a parse,
// a splice and a fresh read), the whole template fill, and toml++'s parse as the yardstick.
#include <benchmark/benchmark.h>

#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

#include "velmora/server_launch/settings_template.hpp"
#include "velmora/server_launch/toml/document.hpp"

namespace vs = velmora::server_launch;

static void parse_template(benchmark::State& state) {
    const std::string text(vs::server_toml_template());
    for (auto _ : state) benchmark::DoNotOptimize(vs::toml::Document::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parse_template);

static void tomlpp_parse_template(benchmark::State& state) {
    const std::string text(vs::server_toml_template());
    for (auto _ : state) benchmark::DoNotOptimize(::toml::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(tomlpp_parse_template);

static void edit_one_key(benchmark::State& state) {
    const auto document = *vs::toml::Document::parse(std::string(vs::server_toml_template()));
    for (auto _ : state) {
        auto copy = document;
        vs::set_document_value(copy, "server", "port", vs::toml::Value(25566));
        benchmark::DoNotOptimize(copy.text());
    }
}
BENCHMARK(edit_one_key);

static void write_default_server_toml(benchmark::State& state) {
    const vs::Settings settings;
    for (auto _ : state) benchmark::DoNotOptimize(vs::write_server_toml(settings));
}
BENCHMARK(write_default_server_toml);
