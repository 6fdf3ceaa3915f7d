// Settings::parse runs on every start, every game restart and most API and command-line
// calls; this measures it on the template as init writes it and on a file with every
// section, next to the TOML parse alone, to show what reading and validation add.
#include <benchmark/benchmark.h>

#include "velmora/server_launch/settings.hpp"
#include "velmora/server_launch/settings_reader.hpp"
#include "velmora/server_launch/settings_template.hpp"
#include "velmora/server_launch/toml/document.hpp"

namespace {

using velmora::server_launch::Settings;

std::string every_section_text() {
    Settings settings;
    settings.anticheat.alert_level = 3;
    settings.chat_filter.words_file = "words.txt";
    settings.missing_mods.allow = true;
    settings.prune_chunks.ring = 2;
    settings.combat.legacy = true;
    settings.biome_regions.adopt_installed = true;
    settings.entities.dab = true;
    settings.proxy.hold_seconds = 61;
    return velmora::server_launch::write_server_toml(settings);
}

void parse_template(benchmark::State& state) {
    const std::string text = velmora::server_launch::write_server_toml(Settings{});
    for (auto _ : state) benchmark::DoNotOptimize(Settings::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parse_template);

void parse_every_section(benchmark::State& state) {
    const std::string text = every_section_text();
    for (auto _ : state) benchmark::DoNotOptimize(Settings::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parse_every_section);

void toml_parse_only(benchmark::State& state) {
    const std::string text = every_section_text();
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::server_launch::toml::Document::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(toml_parse_only);

void read_table_form(benchmark::State& state) {
    const velmora::server_launch::toml::Table table = Settings{}.to_toml_table();
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::server_launch::deserialize_settings(table));
}
BENCHMARK(read_table_form);

}  // namespace
