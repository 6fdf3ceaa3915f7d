// The capture reader beside its ceiling: reading a 50 MB synthetic capture (gunzip, decode
// every record) against `zcat > /dev/null` of the same file, and the completeness test on a
// 100 MB file, once whole and polled as the file grows (each poll inflating only what was
// appended) against a fresh whole-file test at every poll.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "velmora/capture/capture_file.hpp"
#include "velmora/capture/decode.hpp"
#include "velmora/platform/file.hpp"

namespace {

namespace fs = std::filesystem;

// A protobuf writer for the synthetic capture.
struct Writer {
    std::string out;
    // Seven bits go out per byte, lowest first, and the top bit marks that more follow; the cast
    // drops everything above eight bits. So 300 becomes 0xAC 0x02, and zero still takes one byte.
    void varint(std::uint64_t v) {
        while (v >= 0x80) {
            out += static_cast<char>(v | 0x80);
            v >>= 7;
        }
        out += static_cast<char>(v);
    }
    // The low three bits hold the wire type and the rest the field number: field 15 with wire type
    // 2 gives the single byte 0x7A, while fields from 16 up need two bytes.
    void key(std::uint32_t number, int wire) { varint(std::uint64_t{number} << 3 | wire); }
    void field(std::uint32_t number, std::uint64_t v) {
        key(number, 0);
        varint(v);
    }
    void fixed32(std::uint32_t number, float f) {
        key(number, 5);
        char bytes[4];
        // Copies the float in the host's byte order, which matches protobuf's little-endian layout
        // on a little-endian machine.
        std::memcpy(bytes, &f, 4);
        out.append(bytes, 4);
    }
    void fixed64(std::uint32_t number, double d) {
        key(number, 1);
        char bytes[8];
        std::memcpy(bytes, &d, 8);
        out.append(bytes, 8);
    }
    // Serves strings, packed columns and nested messages alike. The length comes first, so an
    // inner Writer must be finished before it is passed here.
    void bytes(std::uint32_t number, const std::string& b) {
        key(number, 2);
        varint(b.size());
        out += b;
    }
};

// What a long capture mostly holds: timeline chunks (packed columns), span blocks, health
// samples and a string table. `noise` makes the numbers less compressible.
std::string synthetic_capture(std::size_t target, bool noise) {
    // The fixed seed makes equal arguments give equal bytes, which lets the decode benchmark
    // rebuild the payload of the 50 MB file instead of unpacking it.
    std::mt19937_64 rng(42);
    Writer capture;
    capture.field(1, 1);
    // The ids 1 to 200 cover the range the names column draws from below, so each name in a chunk
    // has its entry in the table.
    for (std::uint32_t id = 1; id <= 200; ++id) {
        Writer entry;
        entry.field(1, 2);
        entry.field(2, id);
        entry.bytes(3, "minecraft:span/" + std::to_string(id));
        capture.bytes(3, entry.out);
    }
    // Shared by the chunks, blocks and samples, and only ever increased, so times rise through the
    // whole capture.
    std::uint64_t clock_us = 0;
    // The size is tested between rounds only, so the result reaches the target and overshoots it
    // by less than one round.
    while (capture.out.size() < target) {
        Writer chunk;
        chunk.field(1, 2);
        chunk.field(2, 1 + rng() % 8);
        Writer names, starts, durations, depths;
        // The four columns run in parallel: entry i of each belongs to the same span, so every
        // pass must append exactly one value to each.
        for (int i = 0; i < 2000; ++i) {
            clock_us += 1 + rng() % 50;
            names.varint(1 + rng() % 200);
            // A random 64-bit value mostly takes nine or ten bytes and hardly compresses; the
            // slowly rising clock is shorter and compresses better.
            starts.varint(noise ? rng() : clock_us);
            durations.varint(rng() % 5000);
            depths.varint(rng() % 6);
        }
        chunk.bytes(3, names.out);
        chunk.bytes(4, starts.out);
        chunk.bytes(5, durations.out);
        chunk.bytes(6, depths.out);
        capture.bytes(15, chunk.out);

        Writer block;
        block.field(1, 2);
        block.fixed64(4, static_cast<double>(clock_us) / 1e6);
        Writer walls;
        for (int i = 0; i < 200; ++i) {
            // Values from 0 to 99.99, appended without keys: the 200 floats form one packed field
            // of 800 bytes.
            const float f = static_cast<float>(rng() % 10000) / 100.0f;
            char b[4];
            std::memcpy(b, &f, 4);
            walls.out.append(b, 4);
        }
        block.bytes(9, walls.out);
        capture.bytes(13, block.out);

        for (int i = 0; i < 20; ++i) {
            Writer sample;
            sample.field(1, 2);
            sample.fixed64(2, static_cast<double>(clock_us) / 1e6);
            sample.fixed32(3, 19.5f + static_cast<float>(rng() % 10) / 10.0f);
            sample.fixed32(4, 10.0f + static_cast<float>(rng() % 100) / 10.0f);
            sample.fixed32(15, 1.5f);
            // The parameter is a float, so 2048 is stored as the bits of 2048.0f, not as an
            // integer.
            sample.fixed32(17, 2048);
            sample.field(23, rng() % 20);
            sample.field(24, 1500);
            sample.field(25, 2400);
            capture.bytes(9, sample.out);
        }
    }
    return capture.out;
}

std::string gzip(const std::string& in) {
    z_stream z{};
    // Adding 16 to the window bits asks zlib for a gzip header and trailer, which zcat needs; 15
    // alone would give the zlib format.
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the settings above, so it is asked for after the init. A buffer of that
    // size lets one deflate call with Z_FINISH take the whole input.
    std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // Cuts the unused tail of the bound.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Fixture {
    fs::path path;
    // Size of the payload before gzip, the base of the reported throughput.
    std::size_t decompressed = 0;
    std::string file;  // the gzip bytes
};

fs::path bench_dir() {
    // Runs once per process; the process id in the name keeps simultaneous runs apart.
    static const fs::path dir = [] {
        auto d = fs::temp_directory_path() /
                 ("velmora-capture-bench-" + std::to_string(velmora::platform::process_id()));
        fs::create_directories(d);
        // This handler is registered before dir is fully constructed, so it runs after dir is
        // destroyed and has to build the path anew. The error_code overload keeps a failed removal
        // from throwing during exit.
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(
                fs::temp_directory_path() /
                    ("velmora-capture-bench-" + std::to_string(velmora::platform::process_id())),
                ec);
        });
        return d;
    }();
    return dir;
}

// The target is the payload's size, or the gzip file's size when compressed_target is set.
Fixture make(const char* name, std::size_t target, bool noise, bool compressed_target) {
    Fixture f;
    f.path = bench_dir() / name;
    std::string payload = synthetic_capture(target, noise);
    f.file = gzip(payload);
    // For the 100 MB file, grow the payload until the compressed file is that large.
    while (compressed_target && f.file.size() < target) {
        // Scales the payload by the shortfall plus 1 MiB of headroom: if 100 MiB had packed to 80
        // MiB, the next try would be 126 MiB.
        payload = synthetic_capture(payload.size() * target / f.file.size() + (1 << 20), noise);
        f.file = gzip(payload);
    }
    f.decompressed = payload.size();
    std::ofstream(f.path, std::ios::binary)
        .write(f.file.data(), static_cast<std::streamsize>(f.file.size()));
    return f;
}

// Built on first use and then shared. The benchmarks call it ahead of their timed loops, so
// generation stays off the clock.
const Fixture& capture_50mb() {
    static const Fixture f = make("profile-20251107-143844Z.vmperf", 50u << 20, false, false);
    return f;
}

const Fixture& file_100mb() {
    static const Fixture f = make("profile-20251107-150000Z.vmperf", 100u << 20, true, true);
    return f;
}

// Throughput counts decompressed bytes for every benchmark, so the rates compare directly. The MB
// counters are in millions: 50 MiB shows as about 52.4.
void report(benchmark::State& state, const Fixture& f) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.decompressed));
    state.counters["file_MB"] = static_cast<double>(f.file.size()) / 1e6;
    state.counters["decompressed_MB"] = static_cast<double>(f.decompressed) / 1e6;
}

void BM_read_capture_50MB(benchmark::State& state) {
    const auto& f = capture_50mb();
    for (auto _ : state) {
        auto capture = velmora::capture::read_capture(f.path);
        if (!capture) state.SkipWithError(capture.error().message.c_str());
        benchmark::DoNotOptimize(capture);
    }
    report(state, f);
}
BENCHMARK(BM_read_capture_50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The decoding alone, from the decompressed bytes in memory: what read_capture adds to gunzip.
void BM_decode_capture_50MB(benchmark::State& state) {
    const auto& f = capture_50mb();
    // Static because the library may call this function several times while it settles on an
    // iteration count.
    static const std::string payload = synthetic_capture(50u << 20, false);
    for (auto _ : state) {
        auto capture = velmora::capture::decode_capture(payload);
        if (!capture) state.SkipWithError(capture.error().c_str());
        benchmark::DoNotOptimize(capture);
    }
    report(state, f);
}
BENCHMARK(BM_decode_capture_50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// User plus system time of children that have ended and been waited for, which std::system does
// before it returns.
double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// zcat runs as a child: its CPU time per run is counted apart (child_cpu_ms), so the
// comparison holds on a loaded machine, where wall time mostly measures the wait for a core.
void zcat(benchmark::State& state, const Fixture& f) {
    const std::string command = "zcat '" + f.path.string() + "' > /dev/null";
    // The total covers all children since the process started, so the earlier ones have to be
    // subtracted.
    const double before = children_cpu_seconds();
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("zcat failed");
    state.counters["child_cpu_ms"] =
        (children_cpu_seconds() - before) * 1e3 / static_cast<double>(state.iterations());
    report(state, f);
}

void BM_zcat_50MB(benchmark::State& state) {
    zcat(state, capture_50mb());
}
BENCHMARK(BM_zcat_50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_is_complete_100MB(benchmark::State& state) {
    const auto& f = file_100mb();
    for (auto _ : state) {
        const auto complete = velmora::capture::capture_file_is_complete(f.path);
        if (!complete || !*complete) state.SkipWithError("not complete");
    }
    report(state, f);
}
BENCHMARK(BM_is_complete_100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_zcat_100MB(benchmark::State& state) {
    zcat(state, file_100mb());
}
BENCHMARK(BM_zcat_100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine writing the 100 MB file in 10 pieces with a poll after each: a fresh whole-file
// test per poll (arg 0) against one polled test reading only what was appended (arg 1).
void BM_poll_growing_100MB(benchmark::State& state) {
    const auto& f = file_100mb();
    const auto path = bench_dir() / "profile-20251107-160000Z.vmperf";
    const bool incremental = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        // Empties what the previous round left, so that a new CaptureCompletion starts on a file
        // without content.
        std::ofstream(path, std::ios::binary | std::ios::trunc).close();
        state.ResumeTiming();
        velmora::capture::CaptureCompletion completion(path);
        // Rounding up keeps it to ten pieces at most: 105 bytes give steps of 11, nine full ones
        // and a last of 6.
        const std::size_t step = f.file.size() / 10 + 1;
        for (std::size_t written = 0; written < f.file.size();) {
            state.PauseTiming();
            const std::size_t n = std::min(step, f.file.size() - written);
            // The temporary stream closes at the end of the statement, so the piece is flushed
            // before the poll reads the file.
            std::ofstream(path, std::ios::binary | std::ios::app)
                .write(f.file.data() + written, static_cast<std::streamsize>(n));
            written += n;
            state.ResumeTiming();
            const auto done =
                incremental ? completion.poll() : velmora::capture::capture_file_is_complete(path);
            if (!done) state.SkipWithError(done.error().message.c_str());
            // Only the poll after the last piece may answer true. A partial file must give false,
            // not an error, or the benchmark is marked as failed.
            if (done && *done != (written == f.file.size())) state.SkipWithError("wrong answer");
        }
    }
    report(state, f);
}
BENCHMARK(BM_poll_growing_100MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
