// Restoring a world or one dimension: staging, unpacking, moving aside, putting in place. The
// world is touched only in the last two phases, and a failure while putting in place moves
// what was set aside back.
#include "velmora/server/backups/restore.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "velmora/core/try.hpp"
#include "velmora/server/backups/archive_extract.hpp"
#include "velmora/server_launch/quoted_text.hpp"

namespace velmora::server::backups {
namespace {

namespace fs = std::filesystem;
using server_launch::quote_text;

std::unexpected<core::Error> error(std::string text) {
    return std::unexpected(core::Error(std::move(text)));
}

// True for empty text, so callers test for emptiness themselves.
bool valid_chars(std::string_view text, std::string_view extra) {
    return std::all_of(text.begin(), text.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               extra.find(c) != std::string_view::npos;
    });
}

// Errors are dropped: failing to clean up must not replace the result or the error the caller is
// about to return.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// Staging is emptied and made again at the start of every restore.
std::expected<fs::path, core::Error> prepare_staging(const fs::path& server_dir) {
    // Staging lies under the server folder, so the unpacked files reach the world by a rename
    // instead of a second copy.
    const fs::path staging = server_dir / ".velmora" / "restore";
    remove_quietly(staging);
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return error(core::system_error_text(ec));
    return staging;
}

// The archive must be one listed in backups/, named bare: a name from outside can't point
// the restore at any other file.
std::expected<fs::path, core::Error> archive_path(const fs::path& server_dir,
                                                  std::string_view file_name) {
    // The explicit length 4 keeps the NUL in the set and the colon after it; built from the bare
    // literal, the view would end at the NUL and let both through.
    const bool bare =
        !file_name.empty() && file_name != "." && file_name != ".." &&
        file_name.find_first_of(std::string_view("/\\\0:", 4)) == std::string_view::npos;
    const auto listed = list_backups(server_dir);
    const bool known = bare && std::any_of(listed.begin(), listed.end(), [&](const BackupInfo& b) {
                           return b.name == file_name;
                       });
    if (!known)
        return error(
            fmt::format("{} is not a backup in backups/ (`velmora-server backups` lists them)",
                        quote_text(file_name)));
    // Going through u8string makes the path read the name as UTF-8 on every platform, not in the
    // native narrow encoding.
    return server_dir / "backups" / fs::path(std::u8string(file_name.begin(), file_name.end()));
}

// Looks at the entry itself without following it, so a dangling link at the target still counts as
// something to move aside.
bool exists_any(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Follows links, unlike exists_any; an error reads as no folder.
bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Adds where the replaced files are now when the rollback failed too, since the user then has to
// move them back by hand.
std::string with_aside_note(std::string text, bool moved_back, const fs::path& aside) {
    if (!moved_back)
        text +=
            fmt::format("; what it replaced could not be moved back and is in {}", aside.string());
    return text;
}

}  // namespace

// An id without a colon gets the minecraft namespace: the_nether becomes minecraft:the_nether in
// dimensions/minecraft/the_nether. A second colon lands in path, where valid_chars refuses it.
std::expected<DimensionFolder, core::Error> dimension_folder(std::string_view id) {
    const std::size_t colon = id.find(':');
    const std::string_view ns =
        colon == std::string_view::npos ? std::string_view("minecraft") : id.substr(0, colon);
    const std::string_view path = colon == std::string_view::npos ? id : id.substr(colon + 1);
    bool valid =
        !ns.empty() && valid_chars(ns, "-._") && !path.empty() && valid_chars(path, "-./_");
    // Checks path part by part. The bound is <= so that a trailing slash is seen: for "a/" the
    // second round starts at 2, equal to the size, and finds an empty part.
    for (std::size_t start = 0; valid && start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") valid = false;
        start = end + 1;
    }
    if (!valid)
        return error(
            fmt::format("{} is not a dimension id (like minecraft:the_nether)", quote_text(id)));
    return DimensionFolder{fmt::format("{}:{}", ns, path),
                           fmt::format("dimensions/{}/{}", ns, path)};
}

// Returns the place the old world was moved to, or an empty optional when there was none to
// replace. options.steps must not be null.
std::expected<std::optional<fs::path>, core::Error> restore_world(
    const fs::path& server_dir, const server_launch::Settings& settings, std::string_view file_name,
    const RestoreOptions& options) {
    platform::DurableSteps& steps = *options.steps;
    const std::string& world_name = settings.world.name;
    const fs::path world = server_dir / world_name;
    // The name is looked up before staging is emptied, so a mistyped name leaves an earlier
    // staging folder as it was.
    VELMORA_TRY_ASSIGN(const fs::path archive, archive_path(server_dir, file_name));
    VELMORA_TRY_ASSIGN(const fs::path staging, prepare_staging(server_dir));

    auto extracted = extract_archive(
        {archive, std::string(file_name), staging, {}, options.limits, &steps, options.free_bytes});
    if (!extracted) {
        // An archive that can't be read leaves the staging folder for a look; one that holds
        // something we refuse to unpack (or a write that failed) is cleaned away.
        if (extracted.error().kind == ExtractFailure::Kind::unpack) remove_quietly(staging);
        return std::unexpected(extracted.error().error);
    }
    const fs::path unpacked = staging / world_name;
    std::error_code ec;
    // Checked while the current world is still untouched; it catches a backup made under another
    // world name, whose files unpack beside the expected folder.
    if (!fs::is_regular_file(unpacked / "level.dat", ec)) {
        remove_quietly(staging);
        return error(fmt::format("{} holds no world named {} (no {}/level.dat)", file_name,
                                 quote_text(world_name), world_name));
    }
    std::optional<fs::path> aside;
    if (exists_any(world)) {
        const fs::path aside_folder =
            server_dir / "backups" / ("replaced-" + backup_timestamp(options.now));
        fs::create_directories(aside_folder, ec);
        if (ec) return error(core::system_error_text(ec));
        aside = aside_folder / world_name;
        // create_directories accepts a folder that is already there, so it falls to this rename to
        // refuse a target that is taken.
        if (auto moved = steps.rename_no_replace(world, *aside); !moved)
            return error(fmt::format("moving the current world aside: {}",
                                     core::system_error_text(moved.error())));
    }
    if (auto placed = steps.rename_no_replace(unpacked, world); !placed) {
        // With nothing set aside there is nothing to move back, which counts as success and keeps
        // the note out of the message.
        const bool moved_back = !aside || steps.rename_no_replace(*aside, world).has_value();
        remove_quietly(staging);
        return error(with_aside_note(
            fmt::format("putting the backup in place: {}", core::system_error_text(placed.error())),
            moved_back, aside.value_or(fs::path())));
    }
    (void)steps.sync_folder(world.parent_path());
    // Sync results are ignored: both renames are done by now, and reporting a failure would
    // suggest that the old world is still in place.
    if (aside) (void)steps.sync_folder(aside->parent_path());
    remove_quietly(staging);
    return aside;
}

// Works like restore_world on one folder, but the archive and the world may use different layouts.
// The source folder follows the archive and the target follows the world.
std::expected<std::optional<fs::path>, core::Error> restore_dimension(
    const fs::path& server_dir, const server_launch::Settings& settings, std::string_view file_name,
    std::string_view dimension_id, const RestoreOptions& options) {
    platform::DurableSteps& steps = *options.steps;
    VELMORA_TRY_ASSIGN(const DimensionFolder dimension, dimension_folder(dimension_id));
    const std::string& world_name = settings.world.name;
    const fs::path world = server_dir / world_name;
    VELMORA_TRY_ASSIGN(const fs::path archive, archive_path(server_dir, file_name));

    // The older layout keeps the nether and the end in DIM-1 and DIM1; such a world gets
    // them back there, where the game reads them.
    const fs::path modern = fs::path(dimension.folder);
    std::optional<fs::path> legacy;
    if (dimension.id == "minecraft:the_nether") legacy = "DIM-1";
    if (dimension.id == "minecraft:the_end") legacy = "DIM1";
    // The order fixes the meaning of the extraction counts below: counts[0] belongs to the modern
    // folder and counts[1], present just for the nether and the end, to the legacy one.
    std::vector<fs::path> prefixes{fs::path(world_name) / modern};
    if (legacy) prefixes.push_back(fs::path(world_name) / *legacy);

    VELMORA_TRY_ASSIGN(const fs::path staging, prepare_staging(server_dir));
    auto extracted = extract_archive({archive, std::string(file_name), staging, prefixes,
                                      options.limits, &steps, options.free_bytes});
    // Any extraction failure clears staging here, whereas restore_world keeps it when the archive
    // can't be read.
    if (!extracted) {
        remove_quietly(staging);
        return std::unexpected(extracted.error().error);
    }
    const std::vector<std::uint64_t>& counts = *extracted;
    // A world counts as legacy when the old folder is there and the modern one is not; with both
    // present the modern one is used.
    const bool world_is_legacy = legacy && !is_folder(world / modern) && is_folder(world / *legacy);
    // If the archive holds files under both folders, the modern ones are restored.
    const bool archive_is_legacy = legacy && counts[0] == 0 && counts[1] > 0;
    // The world's layout decides, and the archive's counts when the world has neither folder. A
    // nether saved under dimensions/minecraft/the_nether goes to DIM-1 in a world that has just
    // DIM-1; a DIM-1 backup goes to the modern folder if the world has that one.
    const fs::path current_rel =
        world_is_legacy || (archive_is_legacy && !is_folder(world / modern)) ? *legacy : modern;
    // The test of legacy comes first because counts has no second element when a single prefix was
    // passed.
    if (counts[0] == 0 && (!legacy || counts[1] == 0)) {
        remove_quietly(staging);
        return error(fmt::format("{} holds nothing of the dimension {} (no {}/{}/)", file_name,
                                 dimension.id, world_name, current_rel.generic_string()));
    }
    const fs::path unpacked = staging / world_name / (archive_is_legacy ? *legacy : modern);
    const fs::path current = world / current_rel;

    std::optional<fs::path> aside;
    std::error_code ec;
    if (exists_any(current)) {
        // The path below the replaced folder mirrors the one in the server folder, such as
        // replaced-<time>/<world>/DIM-1, so the old files can be moved back by hand.
        aside = server_dir / "backups" / ("replaced-" + backup_timestamp(options.now)) /
                world_name / current_rel;
        if (exists_any(*aside)) {
            remove_quietly(staging);
            return error(fmt::format("{} exists already; try again in a second", aside->string()));
        }
        fs::create_directories(aside->parent_path(), ec);
        if (ec) return error(core::system_error_text(ec));
        if (auto moved = steps.rename_no_replace(current, *aside); !moved)
            return error(fmt::format("moving the current {} aside: {}", dimension.id,
                                     core::system_error_text(moved.error())));
    }
    // The parent may be missing, for instance dimensions/minecraft in a world that never had the
    // modern layout.
    fs::create_directories(current.parent_path(), ec);
    // A failure to make the parent is folded into placed, so it takes the same rollback as a
    // failed rename; returning early would leave the dimension set aside.
    auto placed = ec ? std::expected<void, std::error_code>(std::unexpected(ec))
                     : steps.rename_no_replace(unpacked, current);
    if (!placed) {
        const bool moved_back = !aside || steps.rename_no_replace(*aside, current).has_value();
        remove_quietly(staging);
        return error(
            with_aside_note(fmt::format("putting the backup's {} in place: {}", dimension.id,
                                        core::system_error_text(placed.error())),
                            moved_back, aside.value_or(fs::path())));
    }
    (void)steps.sync_folder(current.parent_path());
    if (aside) (void)steps.sync_folder(aside->parent_path());
    remove_quietly(staging);
    return aside;
}

}  // namespace velmora::server::backups
