// Recovery of one dimension folder's prune transaction: without a journal nothing live has
// changed; with a journal but no commit marker every journaled file is copied back from its
// second name in "old"; with the marker the change is complete. Only then is the work
// folder retired.
#include <fstream>

#include "path_presence.hpp"
#include "velmora/core/try.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/server/prune/journal.hpp"
#include "velmora/server/prune/transaction.hpp"

namespace velmora::server::prune {
namespace {

namespace fs = std::filesystem;

std::unexpected<world::IoError> system_error(std::error_code code) {
    return std::unexpected(world::IoError::system(code));
}
std::unexpected<world::IoError> other(std::string text) {
    return std::unexpected(world::IoError{world::IoErrorKind::other, {}, std::move(text)});
}

// Deletes `path` with everything in it; a missing path is no error.
std::expected<void, world::IoError> remove_tree(const fs::path& path) {
    VELMORA_TRY_ASSIGN(const bool exists, is_present(path));
    if (!exists) return {};
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return system_error(ec);
    return {};
}

// Gives nullopt for a missing file and an error for any other failure. The difference matters in
// recovery: an unreadable journal taken for a missing one would retire the work folder without
// putting the files back.
std::expected<std::optional<std::string>, world::IoError> read_if_present(const fs::path& path) {
    auto text = platform::read_whole_file(path);
    if (text) return std::optional<std::string>(std::move(*text));
    if (platform::is_missing_file_error(text.error())) return std::nullopt;
    return system_error(text.error());
}

// A copy of `from` at `to` with the same permissions, flushed.
std::expected<void, world::IoError> copy_synced(const fs::path& from, const fs::path& to,
                                                platform::DurableSteps& steps) {
    std::error_code ec;
    const fs::perms perms = fs::status(from, ec).permissions();
    if (ec) return system_error(ec);
    // An interrupted rollback can leave its copy under this same name, and the exclusive creation
    // below needs the name to be free.
    VELMORA_TRY_ASSIGN(const bool leftover, is_present(to));
    if (leftover)
        if (auto removed = steps.unlink(to); !removed) return system_error(removed.error());
    // Owner write until the bytes are in; the file's own permissions come after the flush.
    auto file = steps.create_exclusive(to, perms | fs::perms::owner_write);
    if (!file) return system_error(file.error());
    std::ifstream in(from, std::ios::binary);
    if (!in) return system_error({errno != 0 ? errno : EIO, std::generic_category()});
    // Copies in steps of 1 MiB. For a file of 2.5 MiB the third read hits the end and sets the
    // stream's fail state, but gcount still gives 524288 bytes, which are written before the loop
    // ends. For exactly 1 MiB the second read gets nothing and breaks.
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        if (auto written = steps.write(*file, std::as_bytes(std::span(buffer).first(got)));
            !written)
            return system_error(written.error());
    }
    // The loop stops in the same way at the end of the file and on a read error; bad() tells the
    // two apart, so a short copy isn't passed on as whole.
    if (in.bad()) return system_error({EIO, std::generic_category()});
    if (auto synced = steps.sync(*file); !synced) return system_error(synced.error());
    if (auto set = file->set_permissions(perms); !set) return system_error(set.error());
    if (auto closed = file->close(); !closed) return system_error(closed.error());
    return {};
}

// Puts the journaled files back by copying, not moving, so "old" stays complete until the work
// folder is retired. A rollback cut short can therefore run again from the start with the same
// journal.
std::expected<void, world::IoError> roll_back(const fs::path& dimension, const fs::path& work,
                                              const Journal& journal,
                                              platform::DurableSteps& steps) {
    // Every second name must be there before anything is put back.
    for (const auto& kind : journal.kinds) {
        // Opening the file shows that it is there and can be read. The stream carries no error
        // code of its own, so errno is used, with ENOENT in its place when it is zero.
        std::ifstream probe(work / "old" / kind / journal.name, std::ios::binary);
        if (!probe) {
            const std::error_code code{errno != 0 ? errno : ENOENT, std::generic_category()};
            return system_error(code);
        }
    }
    for (const auto& kind : journal.kinds) {
        // The copy is built inside the work folder and renamed once it is flushed, so the live
        // name doesn't show a half-written file. The kind is part of the name: "region" gives
        // "restore-region".
        const fs::path copy = work / ("restore-" + kind);
        if (auto copied = copy_synced(work / "old" / kind / journal.name, copy, steps); !copied)
            return copied;
        // A failure here can leave earlier kinds restored and later ones not. The error keeps the
        // caller from retiring the work folder, so the next recovery goes through all kinds again.
        if (auto moved = durable_rename(copy, dimension / kind / journal.name, steps); !moved)
            return moved;
    }
    return {};
}

}  // namespace

// Renames the work folder first and deletes it under the closed name. Deleting it in place could
// stop after the marker was gone but the journal still there, and the next recovery would then
// roll back a committed change.
std::expected<void, world::IoError> finish_prune_transaction(const fs::path& dimension,
                                                             platform::DurableSteps& steps) {
    const fs::path closed = dimension / closed_folder_name;
    // A closed folder left by an earlier, unfinished deletion would stand in the way of the
    // rename.
    if (auto removed = remove_tree(closed); !removed) return removed;
    if (auto moved = durable_rename(dimension / work_folder_name, closed, steps); !moved)
        return moved;
    return remove_tree(closed);
}

std::expected<void, world::IoError> recover_prune_transaction(const fs::path& dimension,
                                                              platform::DurableSteps& steps) {
    // A folder under the closed name belongs to a transaction already settled, so it is deleted
    // without reading its journal.
    if (auto removed = remove_tree(dimension / closed_folder_name); !removed) return removed;
    const fs::path work = dimension / work_folder_name;
    VELMORA_TRY_ASSIGN(const bool open, is_present(work));
    if (!open) return {};
    VELMORA_TRY_ASSIGN(auto journal_bytes, read_if_present(work / "journal.json"));
    if (!journal_bytes) return finish_prune_transaction(dimension, steps);
    VELMORA_TRY_ASSIGN(auto journal, parse_journal(*journal_bytes));
    // The journal's name and kinds become parts of paths that are renamed over live files, so they
    // are checked before any path is built from them. Returning here leaves the work folder as it
    // was.
    if (!journal_is_valid(journal))
        return other("invalid prune journal; recovery files left in place");
    VELMORA_TRY_ASSIGN(auto marker, read_if_present(work / "committed"));
    if (marker) {
        // A marker with other contents proves neither a commit nor its absence, so recovery
        // neither finishes nor rolls back.
        if (*marker != commit_marker)
            return other("invalid prune commit marker; recovery files left in place");
        return finish_prune_transaction(dimension, steps);
    }
    if (auto rolled = roll_back(dimension, work, journal, steps); !rolled) return rolled;
    return finish_prune_transaction(dimension, steps);
}

}  // namespace velmora::server::prune
