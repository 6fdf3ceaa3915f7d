// A backup of a synthetic world (1 GiB by default; VELMORA_BENCH_WORLD_MB sets it) beside
// `zip -6 -r` of the same files on the same disk, and its restore beside `unzip`. The world
// is mostly region files whose chunks are already compressed, as a real world's are, with a
// share of compressible files. It lives in VELMORA_BENCH_DIR (default: the temporary folder).
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "velmora/server/backups/backup.hpp"
#include "velmora/server/backups/restore.hpp"

namespace {

namespace fs = std::filesystem;
namespace backups = velmora::server::backups;

fs::path bench_dir() {
    const char* dir = std::getenv("VELMORA_BENCH_DIR");
    return (dir != nullptr ? fs::path(dir) : fs::temp_directory_path()) / "velmora-backup-bench";
}

std::uint64_t world_bytes() {
    const char* mb = std::getenv("VELMORA_BENCH_WORLD_MB");
    return (mb != nullptr ? std::strtoull(mb, nullptr, 10) : 1024) << 20;
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Region files of 8 MiB: 4 KiB sectors, two in three of random bytes (compressed chunks),
// the rest repetitive; and small files that compress well.
const fs::path& server() {
    static const fs::path dir = [] {
        const fs::path d = bench_dir() / "server";
        const std::uint64_t total = world_bytes();
        const std::string stamp = fmt::format("{}", total);
        if (fs::exists(d / "stamp") && std::ifstream(d / "stamp").rdbuf() != nullptr) {
            std::string have;
            std::ifstream(d / "stamp") >> have;
            if (have == stamp) return d;
        }
        fs::remove_all(d);
        std::mt19937_64 rng(1);
        std::uint64_t written = 0;
        for (int n = 0; written < total; ++n) {
            std::string bytes(8u << 20, '\0');
            for (std::size_t sector = 0; sector < bytes.size(); sector += 4096) {
                if (sector % (3 * 4096) != 0) {
                    for (std::size_t i = sector; i < sector + 4096; i += 8) {
                        const std::uint64_t v = rng();
                        std::memcpy(&bytes[i], &v, 8);
                    }
                } else {
                    for (std::size_t i = sector; i < sector + 4096; ++i)
                        bytes[i] = "minecraft:stone,dirt "[(i / 3) % 21];
                }
            }
            const std::string folder = n % 4 == 0   ? "DIM-1/region"
                                       : n % 4 == 1 ? "entities"
                                                    : "region";
            write_file(d / "world" / folder / fmt::format("r.{}.{}.mca", n % 16, n / 16), bytes);
            written += bytes.size();
        }
        for (int n = 0; n < 400; ++n)
            write_file(d / "world" / "playerdata" / fmt::format("{:08x}.dat", n),
                       std::string(6000, char('a' + n % 26)));
        write_file(d / "world" / "level.dat", std::string(2000, 'l'));
        write_file(d / "server.toml", "[world]\nname = \"world\"\n");
        write_file(d / "stamp", stamp);
        return d;
    }();
    return dir;
}

std::uint64_t world_size() {
    std::uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(server() / "world"))
        if (entry.is_regular_file()) total += entry.file_size();
    return total;
}

void BM_backup_ours(benchmark::State& state) {
    const fs::path dir = server();
    const std::uint64_t bytes = world_size();
    std::uint64_t archive = 0;
    int n = 0;
    for (auto _ : state) {
        const std::string name = fmt::format("2026-01-01_00-00-{:02}-bench.zip", n++ % 60);
        fs::remove(dir / "backups" / name);
        auto made = backups::create_backup(dir, "world", name);
        if (!made) {
            state.SkipWithError(made.error().message.c_str());
            break;
        }
        archive = fs::file_size(*made);
    }
    state.counters["archive_bytes"] = static_cast<double>(archive);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_backup_ours)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

void BM_backup_zip_cli(benchmark::State& state) {
    const fs::path dir = server();
    const std::uint64_t bytes = world_size();
    const fs::path out = bench_dir() / "zip-cli.zip";
    for (auto _ : state) {
        fs::remove(out);
        const std::string command =
            fmt::format("cd '{}' && zip -q -6 -r '{}' world server.toml -x 'world/session.lock'",
                        dir.string(), out.string());
        if (std::system(command.c_str()) != 0) state.SkipWithError("zip failed");
    }
    state.counters["archive_bytes"] = static_cast<double>(fs::exists(out) ? fs::file_size(out) : 0);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_backup_zip_cli)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// Every restore round starts with nothing waiting to be written: dirty pages left by the
// round before (an unsynced one above all) would otherwise be flushed on the next one's time.
void settle_disk() {
    if (std::system("sync") != 0) std::fputs("sync failed\n", stderr);
}

// The restore forces every unpacked file to storage before the switch; unzip does not. This
// shows what that costs.
class NoSync final : public velmora::platform::ForwardingSteps {
  public:
    NoSync() : ForwardingSteps(velmora::platform::DurableSteps::system()) {}
    std::expected<void, std::error_code> sync(velmora::platform::File&) override { return {}; }
};

void BM_restore_ours(benchmark::State& state) {
    NoSync no_sync;
    const fs::path dir = server();
    const std::uint64_t bytes = world_size();
    const std::string name = "2026-01-02_00-00-00-restore.zip";
    if (!fs::exists(dir / "backups" / name) && !backups::create_backup(dir, "world", name)) {
        state.SkipWithError("no archive");
        return;
    }
    velmora::server_launch::Settings settings;
    int n = 0;
    settle_disk();
    for (auto _ : state) {
        backups::RestoreOptions options{backups::WallTime(std::chrono::seconds(1000 + n++))};
        if (state.range(0) == 0) options.steps = &no_sync;
        auto restored = backups::restore_world(dir, settings, name, options);
        state.PauseTiming();
        if (!restored) state.SkipWithError(restored.error().message.c_str());
        // Put the original world back for the next round and the other benchmarks.
        if (restored && *restored) {
            fs::remove_all(dir / "world");
            fs::rename(**restored, dir / "world");
            fs::remove_all((*restored)->parent_path());
        }
        settle_disk();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
// Argument 1: files synced as in use; 0: without the syncs.
BENCHMARK(BM_restore_ours)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

void BM_restore_unzip_cli(benchmark::State& state) {
    const fs::path dir = server();
    const std::uint64_t bytes = world_size();
    const fs::path out = bench_dir() / "unzip-cli";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        settle_disk();
        state.ResumeTiming();
        std::string command = fmt::format(
            "unzip -q '{}' -d '{}'", (dir / "backups" / "2026-01-02_00-00-00-restore.zip").string(),
            out.string());
        // sync(1) given the files fsyncs each one, as the restore does before its switch.
        if (state.range(0) != 0)
            command += fmt::format(" && find '{}' -type f -exec sync {{}} +", out.string());
        if (std::system(command.c_str()) != 0) state.SkipWithError("unzip failed");
    }
    fs::remove_all(out);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
// Argument 1: the unpacked files synced after, as the restore syncs them; 0: unzip alone.
BENCHMARK(BM_restore_unzip_cli)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
