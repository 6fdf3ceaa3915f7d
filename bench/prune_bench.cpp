// The prune scan of a synthetic world (200 terrain region files of 512 chunks by default;
// VELMORA_BENCH_REGIONS sets the count) with 1 to 15 workers, in region MB/s beside `cat` of
// the same files from the page cache; and the commit of pruned regions, in regions/s with the
// flushes each one costs. The world lives in VELMORA_BENCH_DIR (default: the temporary folder).
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <zlib.h>
#include <cstdlib>
#include <fstream>
#include <random>

#include "velmora/server/prune/commit.hpp"
#include "velmora/server/prune/scan.hpp"
#include "velmora/world/region.hpp"

namespace {

namespace fs = std::filesystem;
namespace prune = velmora::server::prune;
namespace region = velmora::world::region;

// The fixed last folder is added to VELMORA_BENCH_DIR too, so the remove_all calls in this
// benchmark stay below velmora-prune-bench and leave the rest of the chosen folder alone.
fs::path bench_dir() {
    const char* dir = std::getenv("VELMORA_BENCH_DIR");
    return (dir != nullptr ? fs::path(dir) : fs::temp_directory_path()) / "velmora-prune-bench";
}

// The count is also part of the world's folder name, so another count builds another world beside
// the first instead of reusing it.
int region_count() {
    const char* n = std::getenv("VELMORA_BENCH_REGIONS");
    return n != nullptr ? std::atoi(n) : 200;
}

// A chunk as the game lays it out: block data first (partly random, so it stays ~2 KiB after
// deflate), InhabitedTime after it, past the first 16 KiB only for every eighth chunk.
std::vector<std::uint8_t> chunk(std::mt19937_64& rng, std::int64_t inhabited, bool deep) {
    // The root compound tag (10) with an empty name, its length written as two zero bytes.
    std::vector<std::uint8_t> nbt{10, 0, 0};
    // NBT strings carry a two-byte big-endian length, so "sections" becomes 0, 8 and then its
    // eight letters.
    const auto name = [&](std::string_view n) {
        nbt.push_back(std::uint8_t(n.size() >> 8));
        nbt.push_back(std::uint8_t(n.size()));
        nbt.insert(nbt.end(), n.begin(), n.end());
    };
    // 20000 bytes of block data push InhabitedTime past 16384, while 6000 keep it well before that
    // mark.
    const std::uint32_t size = deep ? 20000 : 6000;
    nbt.reserve(size + 64);
    nbt.push_back(7);
    name("sections");
    // A byte array (tag 7) gives its length as four big-endian bytes: 6000 is written as 0, 0,
    // 0x17, 0x70.
    for (int i = 3; i >= 0; --i) nbt.push_back(std::uint8_t(size >> (8 * i)));
    // One byte in three is random and the rest are zero, so 6000 bytes hold 2000 that deflate can
    // hardly shrink.
    for (std::uint32_t i = 0; i < size; ++i) nbt.push_back(i % 3 == 0 ? std::uint8_t(rng()) : 0);
    nbt.push_back(4);
    name("InhabitedTime");
    // A long (tag 4) holds eight big-endian bytes; the cast to unsigned makes each shift act on
    // the plain bit pattern.
    for (int i = 7; i >= 0; --i) nbt.push_back(std::uint8_t(std::uint64_t(inhabited) >> (8 * i)));
    nbt.push_back(0);
    // compressBound covers the worst case, so the buffer cannot be too small. compress2 takes
    // out_size as the capacity and leaves the real length in it, which the resize then uses.
    uLongf out_size = compressBound(nbt.size());
    std::vector<std::uint8_t> out(out_size);
    compress2(out.data(), &out_size, nbt.data(), nbt.size(), 6);
    out.resize(out_size);
    return out;
}

const fs::path& world() {
    // The static runs the build once per process, and the folder stays on disk for later runs.
    // "done" is written last, so a build that was cut short lacks it and is removed and made again
    // from the start. The fixed seed keeps the content the same each time.
    static const fs::path dir = [] {
        const fs::path d = bench_dir() / fmt::format("world-{}", region_count());
        if (fs::exists(d / "done")) return d;
        fs::remove_all(d);
        std::mt19937_64 rng(7);
        const int side = 15;
        for (int r = 0; r < region_count(); ++r) {
            // Regions fill rows of 15, so each r gets its own file name: r = 0 gives (-7, -6) and
            // r = 199 gives (-3, 7).
            const int rx = r % side - side / 2, rz = r / side - 6;
            auto writer =
                region::RegionWriter::create(d / "region" / fmt::format("r.{}.{}.mca", rx, rz));
            // Every second slot is filled, which makes 512 chunks of the 1024 a region can hold.
            for (std::size_t slot = 0; slot < 1024; slot += 2) {
                // The low five bits of the slot are x within the region and the upper five are z:
                // slot 34 is x 2, z 1.
                const auto x = std::int32_t(rx * 32 + int(slot & 31)),
                           z = std::int32_t(rz * 32 + int(slot >> 5));
                (void)writer->write_chunk(x, z,
                                          {chunk(rng, std::int64_t(rng() % 2400), slot % 16 == 0),
                                           1, region::ChunkCompression::Zlib});
            }
            (void)region::RegionWriter::publish(std::move(*writer));
        }
        std::ofstream(d / "done") << "1";
        return d;
    }();
    return dir;
}

// Sizes on disk, not inflated sizes, so BM_scan and BM_cat report their speed over the same number
// of bytes.
std::uint64_t world_region_bytes(const std::vector<prune::RegionFileEntry>& entries) {
    std::uint64_t total = 0;
    for (const auto& e : entries) total += fs::file_size(e.path);
    return total;
}

void BM_scan(benchmark::State& state) {
    const auto entries = prune::list_region_files(world() / "region");
    // One budget serves all iterations of a run; it is made outside the loop.
    prune::InflateBudget budget(std::uint64_t(1) << 30);
    for (auto _ : state) {
        auto scans =
            prune::scan_dimension_regions(entries, std::uint64_t(state.range(0)), 1200, budget);
        if (!scans) state.SkipWithError(scans.error().message.c_str());
        benchmark::DoNotOptimize(scans);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * world_region_bytes(entries)));
}
// The argument is the worker count. Real time is used because the main thread's CPU time would
// leave out work done on other threads.
BENCHMARK(BM_scan)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_cat(benchmark::State& state) {
    const auto entries = prune::list_region_files(world() / "region");
    // The quotes protect the folder's path, while the pattern stays outside them so that the shell
    // expands it.
    const std::string command =
        fmt::format("cat '{}'/*.mca > /dev/null", (world() / "region").string());
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
    state.SetBytesProcessed(std::int64_t(state.iterations() * world_region_bytes(entries)));
}
// cat runs in a child process, whose work this process's CPU time does not show.
BENCHMARK(BM_cat)->Unit(benchmark::kMillisecond)->UseRealTime();

// Counts the flushes of files and folders that a commit asks for.
class CountingSteps final : public velmora::platform::ForwardingSteps {
  public:
    CountingSteps() : ForwardingSteps(velmora::platform::DurableSteps::system()) {}
    std::expected<void, std::error_code> sync(velmora::platform::File& file) override {
        // Counted before the call is passed on, so a flush that fails counts as well.
        ++syncs;
        return ForwardingSteps::sync(file);
    }
    std::expected<void, std::error_code> sync_folder(const fs::path& folder) override {
        ++syncs;
        return ForwardingSteps::sync_folder(folder);
    }
    std::uint64_t syncs = 0;
};

// Pruning every other present chunk of 20 region files, one commit each.
void BM_commit(benchmark::State& state) {
    const auto source = prune::list_region_files(world() / "region");
    const fs::path copy = bench_dir() / "commit";
    const std::size_t regions = std::min<std::size_t>(20, source.size());
    prune::PrunePlanEntry plan_template;
    // Present chunks sit in the even slots, so steps of four pick 256 of the 512.
    for (std::size_t slot = 0; slot < 1024; slot += 4) plan_template.pruned.set(slot);
    CountingSteps steps;
    std::uint64_t committed = 0;
    for (auto _ : state) {
        // A commit changes the region files, so each iteration starts from fresh copies of the
        // world's files, made while the timer is paused.
        state.PauseTiming();
        fs::remove_all(copy);
        fs::create_directories(copy / "region");
        for (std::size_t i = 0; i < regions; ++i)
            fs::copy_file(source[i].path, copy / "region" / source[i].path.filename());
        state.ResumeTiming();
        for (std::size_t i = 0; i < regions; ++i) {
            prune::PrunePlanEntry entry = plan_template;
            entry.name = source[i].path.filename().string();
            if (auto done = prune::commit_region_prune(copy, entry, steps); !done)
                state.SkipWithError(done.error().message.c_str());
            ++committed;
        }
    }
    state.counters["regions/s"] =
        benchmark::Counter(double(committed), benchmark::Counter::kIsRate);
    // steps lives across all iterations, as committed does, so the two totals match; the max
    // avoids a division by zero when nothing was committed.
    state.counters["fsyncs/region"] =
        double(steps.syncs) / double(std::max<std::uint64_t>(committed, 1));
    fs::remove_all(copy);
}
BENCHMARK(BM_commit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
