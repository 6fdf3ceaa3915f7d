// The file steps the prune transaction relies on: renames that have reached storage in both
// folders, flushes of existing files, and small files written whole and flushed.
#include <fstream>

#include "path_presence.hpp"
#include "velmora/core/try.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/server/prune/transaction.hpp"

namespace velmora::server::prune {
namespace {

namespace fs = std::filesystem;

std::unexpected<world::IoError> system_error(std::error_code code) {
    return std::unexpected(world::IoError::system(code));
}

}  // namespace

// An error does not prove that the rename did not happen: it may come from a flush after the
// rename took effect. Callers have to treat the outcome as open, as commit_region_prune does by
// running recovery.
std::expected<void, world::IoError> durable_rename(const fs::path& from, const fs::path& to,
                                                   platform::DurableSteps& steps) {
    std::error_code ec;
    const fs::path source = fs::canonical(from, ec);
    if (ec) return system_error(ec);
    // Only the target's folder is resolved, because the target itself may not exist yet, as with
    // journal.json. A bare file name has an empty parent, which stands for the current folder.
    const fs::path target_folder =
        fs::canonical(to.parent_path().empty() ? fs::path(".") : to.parent_path(), ec);
    if (ec) return system_error(ec);
    const fs::path target = target_folder / to.filename();
    if (auto renamed = steps.rename(source, target); !renamed) return system_error(renamed.error());
    // Where a rename is not written through by itself, both folders' entries are flushed.
    if (auto synced = steps.sync_folder(source.parent_path()); !synced)
        return system_error(synced.error());
    // Both paths are resolved, so two spellings of one folder compare equal. Renaming journal.tmp
    // to journal.json needs one flush; a swap out of the work folder needs two.
    if (source.parent_path() != target_folder)
        if (auto synced = steps.sync_folder(target_folder); !synced)
            return system_error(synced.error());
    return {};
}

std::expected<void, world::IoError> sync_file(const fs::path& path, platform::DurableSteps& steps) {
    auto file = platform::File::open_to_sync(path);
    if (!file) return system_error(file.error());
    if (auto synced = steps.sync(*file); !synced) return system_error(synced.error());
    // Closing is checked as well, since some file systems report a late write error only there.
    if (auto closed = file->close(); !closed) return system_error(closed.error());
    return {};
}

// The file's entry in its folder is not flushed here. Callers in the commit follow with
// durable_rename, which does that.
std::expected<void, world::IoError> write_synced_file(const fs::path& path, std::string_view bytes,
                                                      fs::perms perms,
                                                      platform::DurableSteps& steps) {
    // The check does not follow links, so a dangling link also counts as a leftover and is itself
    // removed. Without the removal, the exclusive create below would fail on it.
    VELMORA_TRY_ASSIGN(const bool leftover, is_present(path));
    if (leftover)
        if (auto removed = steps.unlink(path); !removed) return system_error(removed.error());
    auto file = steps.create_exclusive(path, perms);
    if (!file) return system_error(file.error());
    if (auto written = steps.write(*file, std::as_bytes(std::span(bytes))); !written)
        return system_error(written.error());
    if (auto synced = steps.sync(*file); !synced) return system_error(synced.error());
    if (auto closed = file->close(); !closed) return system_error(closed.error());
    return {};
}

}  // namespace velmora::server::prune
