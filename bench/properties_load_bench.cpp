// Reading a .properties document, ours next to java.util.Properties.load in the same run:
// a 1 MB file shaped like a big server.properties (plain keys, escapes, comments,
// continuations, some non-ASCII text). The JDK's figures come from a harness that times
// the load after the JIT has warmed up; they are reported as manual-time benchmarks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

#include "velmora/java_properties/properties.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace {

using velmora::java_properties::Properties;

// One generated document feeds all four benchmarks. Ours parse it in the timed loop, while the
// Java pair only report numbers: java_figures() writes the document to a file, runs the harness
// once and caches both results or an error, and report_java() hands one of them over as the
// iteration time. The first Java benchmark to run therefore waits for the harness, but that wait
// is not in its figure.
const std::string& document() {
    static const std::string text = [] {
        // A fixed seed keeps the document the same from run to run.
        std::mt19937 rng(11);
        std::string s = "#Minecraft server properties\n#Thu Jan 01 00:00:00 UTC 1970\n";
        // The size is checked before each entry, so the text passes 1048576 bytes by less than one
        // entry. The counter keeps the generated keys distinct.
        for (int i = 0; s.size() < (1u << 20); ++i) {
            // Cases 0 to 3 each take about one entry in eight, leaving about half for plain
            // settings.
            switch (rng() % 8) {
                case 0:
                    s += fmt::format("# a comment about setting {}\n", i);
                    break;
                case 1:
                    // The file holds a literal backslash-u escape, which takes exactly four hex
                    // digits, so the b after 00A7 is ordinary text. The accented letter is two raw
                    // UTF-8 bytes.
                    s += fmt::format("motd-{}=A Minecraft Server \\u00A7b{} caf\xC3\xA9\n", i,
                                     rng() % 1000);
                    break;
                case 2:
                    // In the file this reads C\:\\servers\\world-5, which unescapes to
                    // C:\servers\world-5.
                    s += fmt::format("path.{} = C\\:\\\\servers\\\\world-{}\n", i, i);
                    break;
                case 3:
                    // The backslash joins the two lines and the next line's indent is dropped,
                    // giving "one, two, three, four".
                    s += fmt::format("list-{}: one, two, \\\n    three, four\n", i);
                    break;
                default:
                    s += fmt::format("setting-number-{}={}\n", i, rng());
                    break;
            }
        }
        return s;
    }();
    return text;
}

void BM_PropertiesLoad_Ours(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) benchmark::DoNotOptimize(Properties::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_PropertiesLoadLatin1_Ours(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) benchmark::DoNotOptimize(Properties::parse_latin1(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// One run of the harness gives both JDK figures.
struct JavaFigures {
    // Both figures stay zero when error is set, so error has to be looked at first.
    double bytes_ns = 0;
    double text_ns = 0;
    std::string error;
};

const JavaFigures& java_figures() {
    // A failure is cached as well, so a missing or failing harness is not tried again for the
    // second figure.
    static const JavaFigures figures = [] {
        JavaFigures f;
        if (std::string(VELMORA_JAVA).empty()) {
            f.error = "no java";
            return f;
        }
        velmora::testing::TempDir dir;
        const auto path = dir / "big.properties";
        velmora::testing::write_file(path, document());
        const auto run =
            velmora::testing::run_process({VELMORA_JAVA, "-cp", VELMORA_BENCH_JAVA_CLASSES,
                                           "PropertiesLoadBench", path.string(), "3"});
        if (run.exit_code != 0) {
            f.error = "the harness failed: " + run.err;
            return f;
        }
        const auto newline = run.out.find('\n');
        // The first output line is the byte-stream figure and the second the reader's, so the
        // harness must print them in this order.
        f.bytes_ns = std::stod(run.out.substr(0, newline));
        f.text_ns = std::stod(run.out.substr(newline + 1));
        return f;
    }();
    return figures;
}

// The member pointer picks the figure, letting both Java benchmarks share this code.
void report_java(benchmark::State& state, double JavaFigures::*which) {
    const JavaFigures& f = java_figures();
    for (auto _ : state) {
        if (!f.error.empty()) {
            state.SkipWithError(f.error.c_str());
            break;
        }
        // Nanoseconds become the seconds the library expects: 5000000 gives 0.005.
        state.SetIterationTime(f.*which / 1e9);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

void BM_PropertiesLoad_JavaInputStream(benchmark::State& state) {
    report_java(state, &JavaFigures::bytes_ns);
}
void BM_PropertiesLoad_JavaReaderUtf8(benchmark::State& state) {
    report_java(state, &JavaFigures::text_ns);
}

BENCHMARK(BM_PropertiesLoad_Ours);
BENCHMARK(BM_PropertiesLoadLatin1_Ours);
// One iteration is enough, since more would only repeat the cached number.
BENCHMARK(BM_PropertiesLoad_JavaInputStream)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PropertiesLoad_JavaReaderUtf8)->UseManualTime()->Iterations(1);

}  // namespace
