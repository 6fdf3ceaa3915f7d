// One region's rewrite under the prune transaction: second names and rewritten files in the
// work folder, the journal, the swaps, the commit marker. A failure rolls back at once.
#include "velmora/server/prune/commit.hpp"

#include <fmt/format.h>

#include "path_presence.hpp"
#include "velmora/core/try.hpp"
#include "velmora/server/prune/journal.hpp"
#include "velmora/server/prune/transaction.hpp"

namespace velmora::server::prune {
namespace {

namespace fs = std::filesystem;
namespace region = world::region;

std::unexpected<world::IoError> system_error(std::error_code code) {
    return std::unexpected(world::IoError::system(code));
}

// Recurses up to the nearest folder that exists, then creates the missing ones on the way back
// down, parent before child. Nothing is flushed here: forward() flushes the new folders together
// before it writes the journal.
std::expected<void, world::IoError> make_folders(const fs::path& folder,
                                                 platform::DurableSteps& steps) {
    // A failed look counts as "not a folder", so the real error comes from make_folder below.
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return {};
    if (auto parent = make_folders(folder.parent_path(), steps); !parent) return parent;
    if (auto made = steps.make_folder(folder, fs::perms::all); !made)
        return system_error(made.error());
    return {};
}

// Copies every kept chunk of `source` into `target`; false when none was kept.
std::expected<bool, world::IoError> copy_kept(const fs::path& source, const fs::path& target,
                                              const PrunePlanEntry& entry,
                                              platform::DurableSteps& steps) {
    VELMORA_TRY_ASSIGN(auto reader, region::RegionReader::open(source));
    // The writer is created only at the first kept chunk. A region whose chunks are all pruned
    // therefore leaves no target file, and forward() later reads that absence as "remove the live
    // file".
    std::optional<region::RegionWriter> writer;
    for (std::size_t slot = 0; slot < region::slots; ++slot) {
        if (reader.locations[slot] == 0 || entry.pruned.test(slot)) continue;
        // The low five bits of the slot are the column and the rest is the row. Slot 33 in region
        // (-1, 0) gives x = -32 + 1 = -31 and z = 0 + 1 = 1. The products are taken in 64 bits so
        // that they cannot overflow before the cast.
        const auto x =
            static_cast<std::int32_t>(std::int64_t(reader.region_x) * 32 + std::int64_t(slot & 31));
        const auto z =
            static_cast<std::int32_t>(std::int64_t(reader.region_z) * 32 + std::int64_t(slot >> 5));
        VELMORA_TRY_ASSIGN(auto record, reader.read_chunk(x, z));
        // The location table said this slot holds a chunk, so an empty answer is an error.
        // Skipping it would drop a chunk that the plan keeps.
        if (!record)
            return std::unexpected(world::IoError::invalid_data("a chunk vanished while copying"));
        if (!writer) {
            VELMORA_TRY_ASSIGN(auto created, region::RegionWriter::create(target, steps));
            writer.emplace(std::move(created));
        }
        VELMORA_TRY(writer->write_chunk(x, z, *record));
    }
    if (!writer) return false;
    VELMORA_TRY(region::RegionWriter::publish(std::move(*writer)));
    return true;
}

// Runs the whole transaction in a fixed order: second names and copies, folder flushes, journal,
// swaps, marker, cleanup. An error at any step returns at once and leaves the work folder as it
// stands, for commit_region_prune to hand to recovery.
std::expected<void, world::IoError> forward(const fs::path& dimension, const fs::path& work,
                                            const PrunePlanEntry& entry,
                                            platform::DurableSteps& steps) {
    if (auto made = steps.make_folder(work, fs::perms::all); !made)
        return system_error(made.error());
    Journal journal{entry.name, {}};
    for (const std::string_view kind_view : kinds) {
        const std::string kind(kind_view);
        const fs::path live = dimension / kind / entry.name;
        // A missing file is a status here and not an error, so a kind without this region is
        // skipped and stays out of the journal. A symbolic link is skipped too, since the link
        // itself is what gets examined.
        VELMORA_TRY_ASSIGN(const auto status, status_no_follow(live));
        // A folder named like a region file is passed over, as the scan passes it over.
        if (!fs::is_regular_file(status)) continue;
        // Recorded before it is known whether any chunk is kept, because a kind whose file will
        // only be removed must be in the journal as well.
        journal.kinds.push_back(kind);
        VELMORA_TRY(make_folders(work / "old" / kind, steps));
        VELMORA_TRY(make_folders(work / "new" / kind, steps));
        const fs::path old = work / "old" / kind / entry.name;
        // The link shares the live file's data, so replacing or moving the live name later leaves
        // the old contents reachable under "old" for a rollback.
        if (auto linked = steps.link(live, old); !linked) return system_error(linked.error());
        VELMORA_TRY(sync_file(old, steps));
        const fs::path rewritten = work / "new" / kind / entry.name;
        VELMORA_TRY_ASSIGN(const bool kept, copy_kept(live, rewritten, entry, steps));
        if (!kept) continue;
        VELMORA_TRY(sync_file(rewritten, steps));
        // After the flush, so a read-only source gives a read-only copy that could be flushed.
        std::error_code ec;
        fs::permissions(rewritten, status.permissions(), ec);
        if (ec) return system_error(ec);
    }
    // Everything under the work folder reaches storage before the journal names it.
    for (const std::string_view kind : journal.kinds) {
        // Folders are flushed from the inside out: the kind folders that list the files, then
        // "old" and "new", then the work folder, and last the dimension folder that lists the work
        // folder itself.
        for (const char* side : {"old", "new"}) {
            if (auto synced = steps.sync_folder(work / side / kind); !synced)
                return system_error(synced.error());
            if (auto synced = steps.sync_folder(work / side); !synced)
                return system_error(synced.error());
        }
    }
    if (auto synced = steps.sync_folder(work); !synced) return system_error(synced.error());
    if (auto synced = steps.sync_folder(dimension); !synced) return system_error(synced.error());

    // Written under a temporary name and then renamed, so journal.json is either absent or whole.
    // No live file is touched before this rename has reached storage.
    VELMORA_TRY(
        write_synced_file(work / "journal.tmp", journal_text(journal), fs::perms(0644), steps));
    VELMORA_TRY(durable_rename(work / "journal.tmp", work / "journal.json", steps));
    for (const auto& kind : journal.kinds) {
        const fs::path rewritten = work / "new" / kind / entry.name;
        VELMORA_TRY_ASSIGN(const bool has_new, is_present(rewritten));
        if (has_new)
            VELMORA_TRY(durable_rename(rewritten, dimension / kind / entry.name, steps));
        else
            VELMORA_TRY(
                durable_rename(dimension / kind / entry.name, work / ("removed-" + kind), steps));
    }
    // Until this marker is in place the swaps can still be rolled back; from then on the
    // transaction is to be finished. It must therefore come after the last swap.
    VELMORA_TRY(write_synced_file(work / "commit.tmp", commit_marker, fs::perms(0644), steps));
    VELMORA_TRY(durable_rename(work / "commit.tmp", work / "committed", steps));
    return finish_prune_transaction(dimension, steps);
}

}  // namespace

std::expected<void, world::IoError> commit_region_prune(const fs::path& dimension,
                                                        const PrunePlanEntry& entry,
                                                        platform::DurableSteps& steps) {
    // A transaction left by an earlier run is settled first, since its work folder has the same
    // name as the one about to be made.
    VELMORA_TRY(recover_prune_transaction(dimension, steps));
    const fs::path work = dimension / work_folder_name;
    auto done = forward(dimension, work, entry, steps);
    if (done) return {};
    auto recovered = recover_prune_transaction(dimension, steps);
    // The first error is returned even when recovery succeeds, so the caller still learns that the
    // commit did not run to its end.
    if (recovered) return done;
    return std::unexpected(world::IoError{
        done.error().kind, done.error().code,
        fmt::format("{}; rollback failed: {}; keep recovery files in {}", done.error().message,
                    recovered.error().message, work.string())});
}

}  // namespace velmora::server::prune
