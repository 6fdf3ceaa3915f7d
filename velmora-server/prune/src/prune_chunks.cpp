// A prune run: recovery first (delete mode), keep lists and spawn, a scan of every dimension,
// then per dimension the keep rules (listed, spawn, inhabited, ring), the plan, the commits
// and a row of the report.
#include "velmora/server/prune/prune_chunks.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <unordered_set>

#include "spawn_chunk.hpp"
#include "velmora/core/try.hpp"
#include "velmora/server/prune/commit.hpp"
#include "velmora/server/prune/journal.hpp"
#include "velmora/server/prune/keep_lists.hpp"
#include "velmora/server/prune/scan.hpp"
#include "velmora/server/prune/transaction.hpp"

namespace velmora::server::prune {
namespace {

namespace fs = std::filesystem;
using RegionKey = std::pair<std::int64_t, std::int64_t>;

// Decides which chunks of a world can go and, in delete mode, removes them region by region. The
// dimensions are all found and scanned first, then handled one after another: a Classifier applies
// the keep rules to the scanned slots, the slots left over form a plan, and the plan is committed
// before the next dimension is looked at. A dry run takes the same path without recovery and
// commits, so its counts come from the same code. A Tally per dimension feeds a row of the table,
// and one more gathers the totals for the summary.
struct Dimension {
    std::string name;
    fs::path folder;
    std::int64_t spawn_x = 0;
    std::int64_t spawn_z = 0;
    std::map<RegionKey, RegionScan> scans;  // by region x, then z
    std::vector<std::string> odd_names;     // region files not named in the shortest form
};

// listed, spawn, inhabited and ring exclude each other: a present chunk adds to at most one of
// them. unread overlaps the first three, and skipped counts files, not chunks.
struct Tally {
    std::uint64_t chunks = 0, pruned = 0, listed = 0, spawn = 0, inhabited = 0, ring = 0,
                  unread = 0, files = 0, emptied = 0, skipped = 0;
    std::uint64_t freed[3] = {}, total[3] = {};  // region, entities, poi
};

Dimension candidate(std::string name, fs::path folder) {
    Dimension dimension;
    dimension.name = std::move(name);
    dimension.folder = std::move(folder);
    return dimension;
}

// Gathers candidates in a fixed order, the three built-in folders and then those under dimensions,
// and keeps the ones with a region folder. That order is also the order of commits and report
// rows. A folder dimensions/a/b gets the name a:b, which is what the listed chunks are matched
// against.
std::vector<Dimension> find_dimensions(const fs::path& world) {
    std::vector<Dimension> candidates;
    candidates.push_back(candidate("minecraft:overworld", world));
    candidates.push_back(candidate("minecraft:the_nether", world / "DIM-1"));
    candidates.push_back(candidate("minecraft:the_end", world / "DIM1"));
    const auto sorted_entries = [](const fs::path& folder) {
        std::vector<fs::path> names;
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) return names;
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            names.push_back(it->path());
        }
        // Directory iteration has no specified order; sorting by file name makes it repeatable.
        std::sort(names.begin(), names.end(), [](const fs::path& a, const fs::path& b) {
            return a.filename().native() < b.filename().native();
        });
        return names;
    };
    for (const auto& ns : sorted_entries(world / "dimensions"))
        for (const auto& path : sorted_entries(ns))
            candidates.push_back(candidate(
                fmt::format("{}:{}", ns.filename().string(), path.filename().string()), path));
    std::vector<Dimension> found;
    for (auto& dimension : candidates) {
        std::error_code ec;
        if (fs::is_directory(dimension.folder / "region", ec))
            found.push_back(std::move(dimension));
    }
    return found;
}

std::string mib(std::uint64_t bytes) {
    return fmt::format("{:.1f}", double(bytes) / 1048576.0);
}

// Sums the sector counts of the slots that stay: counts 2, 1 and 3 with the 1 pruned give 5.
// Entities and poi headers are measured with the terrain file's pruned set, because a slot means
// the same chunk in all three files.
std::uint64_t surviving_sectors(const RegionHeaderScan& header, const SlotSet& pruned) {
    std::uint64_t k = 0;
    for (std::size_t slot = 0; slot < world::region::slots; ++slot)
        if (header.sector_counts[slot] != 0 && !pruned.test(slot)) k += header.sector_counts[slot];
    return k;
}

// Estimates the rewritten size as two header sectors plus the kept ones, or 0 when none is left. A
// 40960-byte file that keeps 5 sectors is put at 8192 + 20480 = 28672, so 12288 bytes are freed. A
// file already shorter than its estimate gives 0 instead of wrapping around.
std::uint64_t freed_bytes(std::uint64_t length, std::uint64_t kept_sectors) {
    const std::uint64_t estimate = kept_sectors > 0 ? 8192 + 4096 * kept_sectors : 0;
    return length > estimate ? length - estimate : 0;
}

// The shift rounds down where / 32 would round towards zero: chunk -1 gives region -1, not 0.
std::int64_t floor_div32(std::int64_t v) {
    return v >> 5;
}

// Answers the keep questions for one dimension. It holds the dimension by reference, so that must
// outlive it, and nothing changes after construction, so an answer doesn't depend on which chunks
// were asked about before.
class Classifier {
  public:
    Classifier(const Dimension& dimension, const std::vector<ListedChunk>& listed,
               std::int64_t radius, std::uint32_t ring)
        : dimension_(dimension), radius_(radius), ring_(ring) {
        for (const auto& chunk : listed) listed_.insert({chunk.x, chunk.z});
    }

    [[nodiscard]] bool listed(std::int64_t x, std::int64_t z) const {
        return listed_.contains({x, z});
    }
    // A square with both ends included: spawn chunk 10 and radius 2 take x from 8 to 12. Radius 0
    // leaves the spawn chunk alone.
    [[nodiscard]] bool in_spawn(std::int64_t x, std::int64_t z) const {
        return std::abs(x - dimension_.spawn_x) <= radius_ &&
               std::abs(z - dimension_.spawn_z) <= radius_;
    }
    // Tells whether a rule other than the ring keeps a position. The ring is built on this and not
    // on its own answer, or each chunk it saved would save its neighbours in turn and the ring
    // would spread. The position need not hold a chunk: a listed or spawn position counts even
    // when it is empty.
    [[nodiscard]] bool kept_before_ring(std::int64_t x, std::int64_t z) const {
        if (in_spawn(x, z) || listed(x, z)) return true;
        const auto scan = dimension_.scans.find({floor_div32(x), floor_div32(z)});
        if (scan == dimension_.scans.end()) return false;
        // What a failed region holds is unknown, so all its positions count as kept, and the ring
        // then protects chunks beside it in other regions.
        if (scan->second.failure) return true;
        // The masks give the place inside the region for negative values too: chunk -31, -31 lies
        // in region -1, -1 at slot 1 * 32 + 1 = 33.
        return scan->second.kept.test(std::size_t((z & 31) * 32 + (x & 31)));
    }
    // Searches the square of side 2 * ring + 1 around the chunk, 9 positions for a ring of 1 and
    // 25 for 2, which is why the caller asks this last. Ring 0 looks at the chunk alone, which the
    // earlier rules have already turned down.
    [[nodiscard]] bool ring_keeps(std::int64_t x, std::int64_t z) const {
        const std::int64_t r = ring_;
        for (std::int64_t dx = -r; dx <= r; ++dx)
            for (std::int64_t dz = -r; dz <= r; ++dz)
                if (kept_before_ring(x + dx, z + dz)) return true;
        return false;
    }

  private:
    struct PairHash {
        // x is multiplied before z is folded in, as a plain xor would give mirrored pairs such as
        // 1, 2 and 2, 1 the same hash.
        std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& p) const noexcept {
            return std::hash<std::int64_t>{}(p.first * 0x9E3779B97F4A7C15LL ^ p.second);
        }
    };
    const Dimension& dimension_;
    std::unordered_set<std::pair<std::int64_t, std::int64_t>, PairHash> listed_;
    std::int64_t radius_;
    std::uint32_t ring_;
};

std::string row(const std::array<std::string, 14>& f) {
    return fmt::format(
        "{:<24} {:>9} {:>9} {:>8} {:>7} {:>9} {:>7} {:>6} {:>7} {:>7} {:>7} {:>11} {:>11} {:>11}\n",
        f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12], f[13]);
}

}  // namespace

// Returns the report, or the error that ended the run. A region file that can't be read doesn't
// end it but becomes an error line in the report. options.clock is needed in both modes,
// options.steps just for deleting.
std::expected<PruneReport, core::Error> prune_chunks(const fs::path& world,
                                                     const server_launch::PruneChunksConfig& config,
                                                     bool delete_chunks, std::uint64_t workers,
                                                     const PruneOptions& options) {
    // Recovery goes first because the scan below reads the region files, and an unfinished earlier
    // prune has to be settled before that.
    if (delete_chunks) VELMORA_TRY(recover_pending_prunes(world, *options.steps));
    const auto start = options.clock->now();
    VELMORA_TRY_ASSIGN(auto keep, read_keep_files(world, config.keep_files));
    const auto [spawn_x, spawn_z] = read_spawn_chunk(world);

    std::vector<Dimension> dimensions = find_dimensions(world);
    InflateBudget budget(options.inflate_budget);
    for (auto& dimension : dimensions) {
        if (dimension.name == "minecraft:overworld") {
            dimension.spawn_x = spawn_x;
            dimension.spawn_z = spawn_z;
        }
        std::vector<RegionFileEntry> entries;
        for (auto& entry : list_region_files(dimension.folder / "region")) {
            // A name such as r.+1.01.mca is not one the game reads, and a rewrite could only
            // publish it under another name: it is left alone.
            if (entry.path.filename() != fmt::format("r.{}.{}.mca", entry.region_x, entry.region_z))
                dimension.odd_names.push_back(entry.path.filename().string());
            else
                entries.push_back(std::move(entry));
        }
        auto scans = scan_dimension_regions(entries, workers, config.min_inhabited_ticks, budget,
                                            options.stop);
        // Tested before the scan's own error, because a stopped scan returns one too; this way a
        // stop gives one fixed message.
        if (options.stop.stop_requested())
            return std::unexpected(core::Error(std::string(prune_stopped_message)));
        if (!scans) return std::unexpected(scans.error());
        // Results come back in the order of entries, so index i joins the two. Keys can't clash:
        // entries holds just shortest-form names, and a folder has such a name once.
        for (std::size_t i = 0; i < entries.size(); ++i)
            dimension.scans[{entries[i].region_x, entries[i].region_z}] = std::move((*scans)[i]);
    }

    const std::int64_t radius = std::min<std::int64_t>(config.spawn_radius, 2147483647);
    std::vector<std::string> errors;
    std::string rows;
    Tally sum;
    std::uint64_t committed = 0;
    // Commits start in this loop, after the last scan, so a scan error or a stop returns before
    // this run deletes a chunk. The loop itself doesn't look at the stop token.
    for (const auto& dimension : dimensions) {
        Tally t;
        // Sizes are taken before this dimension's commits, so the totals describe the files as
        // they were. A file whose size can't be read adds nothing.
        for (std::size_t k = 0; k < 3; ++k)
            for (const auto& entry : list_region_files(dimension.folder / fs::path(kinds[k]))) {
                std::error_code ec;
                const auto size = fs::file_size(entry.path, ec);
                if (!ec) t.total[k] += size;
            }
        std::vector<ListedChunk> listed;
        for (const auto& chunk : keep.chunks)
            if (chunk.dimension == dimension.name) listed.push_back(chunk);
        const Classifier classify(dimension, listed, radius, config.ring);
        for (const auto& name : dimension.odd_names) {
            ++t.files;
            ++t.skipped;
            errors.push_back(
                fmt::format("{} {}: not named in the shortest form r.<x>.<z>.mca (left as it is)",
                            dimension.name, name));
        }
        std::vector<PrunePlanEntry> plan;
        for (const auto& [key, scan] : dimension.scans) {
            ++t.files;
            if (scan.failure) {
                errors.push_back(fmt::format("{} r.{}.{}.mca: {} (left as it is)", dimension.name,
                                             key.first, key.second, *scan.failure));
                ++t.skipped;
                continue;
            }
            t.unread += scan.unread;
            SlotSet pruned;
            for (std::size_t slot = 0; slot < world::region::slots; ++slot) {
                if (!scan.present.test(slot)) continue;
                // The low five bits of the slot are x and the rest is z: slot 33 of region -1, 2
                // is chunk -31, 65.
                const std::int64_t x = key.first * 32 + std::int64_t(slot & 31);
                const std::int64_t z = key.second * 32 + std::int64_t(slot >> 5);
                ++t.chunks;
                // The first rule that holds takes the chunk, so a listed chunk near the spawn
                // counts as listed. The scan also sets the kept bit of a chunk it couldn't read,
                // which puts that chunk under inhabited unless an earlier rule took it.
                if (classify.listed(x, z))
                    ++t.listed;
                else if (classify.in_spawn(x, z))
                    ++t.spawn;
                else if (scan.kept.test(slot))
                    ++t.inhabited;
                else if (classify.ring_keeps(x, z))
                    ++t.ring;
                else
                    pruned.set(slot);
            }
            if (pruned.none()) continue;
            const std::string name = fmt::format("r.{}.{}.mca", key.first, key.second);
            auto siblings = sibling_region_files(dimension.folder, name);
            // Terrain, entities and poi have to lose the same slots, so a sibling with an
            // unreadable header leaves the whole region out of the plan.
            if (!siblings) {
                errors.push_back(fmt::format("{} {}'s entities or poi: {} (left as it is)",
                                             dimension.name, name, siblings.error().message));
                ++t.skipped;
                continue;
            }
            // One chunk stored outside its region file, in the terrain file or a sibling, leaves
            // the whole region alone, even if that chunk would be kept. It adds to skipped but
            // gives no error line.
            const bool external =
                scan.header.has_external ||
                std::any_of(siblings->begin(), siblings->end(),
                            [](const SiblingFile& s) { return s.header.has_external; });
            if (external) {
                ++t.skipped;
                continue;
            }
            // Counted after the skips above, so pruned and freed cover just the planned regions.
            // In a skipped region, chunks that no rule kept show up in the chunks column alone.
            t.pruned += pruned.count();
            const std::uint64_t kept_sectors = surviving_sectors(scan.header, pruned);
            t.freed[0] += freed_bytes(scan.header.length, kept_sectors);
            if (kept_sectors == 0) ++t.emptied;
            for (const auto& sibling : *siblings) {
                const std::size_t kind = sibling.path.parent_path().filename() == "poi" ? 2 : 1;
                t.freed[kind] +=
                    freed_bytes(sibling.header.length, surviving_sectors(sibling.header, pruned));
            }
            plan.push_back({name, pruned});
        }
        // Regions are committed one at a time, and the first failure ends the run; regions and
        // dimensions done before it stay committed.
        if (delete_chunks)
            for (const auto& entry : plan) {
                auto done = commit_region_prune(dimension.folder, entry, *options.steps);
                if (!done)
                    return std::unexpected(core::Error(
                        fmt::format("Chunk prune failed in {} {}: {}. {} chunks committed before "
                                    "this region; this region may "
                                    "also have committed if cleanup failed. No successful deletion "
                                    "report was produced. "
                                    "Recovery must complete before the world opens.",
                                    dimension.name, entry.name, done.error().message, committed)));
                // Raised after a successful commit, so the failure message gives the chunks of
                // finished regions over all dimensions so far.
                committed += entry.pruned.count();
            }
        rows += row({dimension.name, std::to_string(t.chunks), std::to_string(t.pruned),
                     std::to_string(t.listed), std::to_string(t.spawn), std::to_string(t.inhabited),
                     std::to_string(t.ring), std::to_string(t.unread), std::to_string(t.files),
                     std::to_string(t.emptied), std::to_string(t.skipped),
                     fmt::format("-{} of {}", mib(t.freed[0]), mib(t.total[0])),
                     "-" + mib(t.freed[1]), "-" + mib(t.freed[2])});
        sum.chunks += t.chunks;
        sum.pruned += t.pruned;
        sum.emptied += t.emptied;
        sum.skipped += t.skipped;
        // The summary prints one figure for the three kinds together, so they are folded into
        // index 0.
        for (std::size_t k = 0; k < 3; ++k) {
            sum.freed[0] += t.freed[k];
            sum.total[0] += t.total[k];
        }
    }

    PruneReport report;
    report.text = fmt::format(
        "Chunk prune, {}: chunks with InhabitedTime < {} ticks, except within {} chunks of the "
        "spawn (chunk {} {} in "
        "the overworld, 0 0 elsewhere), the listed chunks and a ring of {} around every kept "
        "chunk.\n",
        delete_chunks ? "deleted" : "dry run", config.min_inhabited_ticks, config.spawn_radius,
        spawn_x, spawn_z, config.ring);
    for (const auto& note : keep.notes) report.text += fmt::format("  keep_files {}\n", note);
    report.text += "\n";
    report.text +=
        row({"dimension", "chunks", "pruned", "listed", "spawn", "inhabited", "ring", "unread",
             "files", "emptied", "skipped", "region MiB", "entity MiB", "poi MiB"});
    report.text += rows;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(options.clock->now() - start).count();
    report.summary = fmt::format(
        "{} {} of {} chunks; {} MiB of {} MiB of region, entities and poi files freed, {} files "
        "emptied, {} left as "
        "they were, in {} s{}",
        delete_chunks ? "Deleted" : "Would delete (dry run)", sum.pruned, sum.chunks,
        mib(sum.freed[0]), mib(sum.total[0]), sum.emptied, sum.skipped, elapsed,
        errors.empty() ? std::string() : fmt::format(", {} errors", errors.size()));
    report.text += "\n" + report.summary + "\n";
    report.text +=
        "listed/spawn/inhabited/ring: kept for that reason (first that applies); unread: kept, "
        "can't be read; "
        "skipped: files left whole (a chunk in its own .mcc file, or a file that can't be read).\n";
    for (const auto& error : errors) report.text += "ERROR " + error + "\n";
    return report;
}

}  // namespace velmora::server::prune
