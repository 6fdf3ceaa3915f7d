// Installing a release archive: unpacked into a staging folder, the folder holding the
// program found breadth-first, moved in as releases/<version> (an older copy moved aside
// until the new one is in place), and linked to the game files all releases share.
#include <algorithm>
#include <deque>
#include <vector>

#include <fmt/format.h>

#include "velmora/core/error.hpp"
#include "velmora/core/path_text.hpp"
#include "velmora/core/try.hpp"
#include "velmora/platform/process.hpp"
#include "velmora/platform/system_conventions.hpp"
#include "velmora/server/backups/archive_extract.hpp"
#include "velmora/server/backups/safe_path.hpp"
#include "velmora/server/update/release_archive.hpp"
#include "velmora/server/update/release_link.hpp"
#include "velmora/server/update/release_name.hpp"
#include "velmora/server_launch/engine_discovery.hpp"
#include "velmora/server_launch/quoted_text.hpp"

namespace velmora::server::update {
namespace {

namespace fs = std::filesystem;

// An unpacked release is a program and its files, far below these.
constexpr backups::RestoreLimits release_limits{.max_entries = 100'000, .max_bytes = 8ull << 30};

std::string system_text(const fs::path& path, std::error_code ec) {
    return fmt::format("{}: {}", core::path_text(path), core::system_error_text(ec));
}

// Staging sits inside releases/ so that moving the program folder out of it is a rename between
// neighbours and not a copy. recover_release_installs finds leftovers by the leading dot and the
// .unpacking ending, so both places must change together.
fs::path staging_of(const ReleaseLayout& layout, std::string_view version) {
    return layout.root / "releases" / fmt::format(".{}.unpacking", version);
}

// Holds the older copy while the new one is moved in. recover_release_installs reads the version
// back out of this name: .1.4.0.replaced stands for releases/1.4.0.
fs::path aside_of(const ReleaseLayout& layout, std::string_view version) {
    return layout.root / "releases" / fmt::format(".{}.replaced", version);
}

// Looks at the path itself and not at what a link there names, so a link whose target has gone
// still counts as something in the way.
bool exists_unfollowed(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// A missing path is no error, so callers remove without looking first. Failures are not reported
// to them.
void remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);  // links inside are removed, never followed
}

// The output of `tar -tzf`, which writes names with control characters and backslashes
// escaped, so such a name shows a "\" and is refused below.
// The system's tar, from PATH.
std::optional<fs::path> tar_program() {
    const auto name = platform::executable_file_name("tar");
    for (const auto& folder :
         server_launch::split_search_path(platform::get_env("PATH").value_or(""))) {
        std::error_code ec;
        if (fs::is_regular_file(folder / name, ec)) return folder / name;
    }
    return std::nullopt;
}

// Error texts come in two forms. One that starts with "tar: " is complete and shown as it is; the
// others, such as "exit code 2", are a bare reason that unpack_tar wraps with the archive's name.
// A new error here has to pick one of the two. With capture off the returned text is empty.
std::expected<std::string, std::string> run_tar(std::vector<std::string> args, bool capture) {
    const auto program = tar_program();
    if (!program) return std::unexpected("tar: no tar program on PATH");
    platform::ProcessLaunch launch;
    launch.program = *program;
    launch.args = std::move(args);
    launch.stdin_mode = platform::StreamMode::null;
    launch.stdout_mode = capture ? platform::StreamMode::pipe : platform::StreamMode::inherit;
    launch.stderr_mode = platform::StreamMode::inherit;
    if (!platform::has_own_console_window()) launch.creation_flags = platform::create_no_window;
    auto child = platform::Child::spawn(launch);
    if (!child) return std::unexpected(fmt::format("tar: {}", child.error().message()));
    std::string out;
    // A listing as long as the archive's names: capped, as a hostile archive may hold many.
    constexpr std::size_t max_listing = 64ull << 20;
    char buffer[64 * 1024];
    // The pipe is emptied before the wait below: with a full pipe tar would block on writing while
    // this process waited for its exit.
    while (capture) {
        auto got = child->stdout_pipe.read_some(std::as_writable_bytes(std::span(buffer)));
        // A read error ends the loop just as the end of the output does; the exit status then
        // decides whether the listing counts.
        if (!got || *got == 0) break;
        // Tested before appending, so out never grows past 64 MiB (67,108,864 bytes). The child is
        // killed and waited for, as it could otherwise stay blocked on a pipe that nobody reads.
        if (out.size() + *got > max_listing) {
            (void)child->kill();
            (void)child->wait();
            return std::unexpected("its list of names is too long");
        }
        out.append(buffer, *got);
    }
    const auto status = child->wait();
    if (!status) return std::unexpected(fmt::format("tar: {}", status.error().message()));
    if (!status->success()) {
        const auto how = status->code ? fmt::format("exit code {}", *status->code)
                                      : fmt::format("signal {}", status->signal);
        return std::unexpected(how);
    }
    return out;
}

// Works in three passes: list the names and check them, unpack, then walk the result for links.
// The listing comes first so that an archive with a refused name is turned down before anything is
// written.
std::expected<void, std::string> unpack_tar(const fs::path& archive, const fs::path& staging) {
    const auto name = core::path_text(archive);
    auto listed = run_tar({"-tzf", name}, true);
    if (!listed)
        return std::unexpected(
            listed.error().starts_with("tar: ")
                ? listed.error()
                : fmt::format("tar couldn't unpack {} ({})", name, listed.error()));
    std::string_view rest = *listed;
    // Empty lines are passed over, and a last line without a line feed is still checked before the
    // loop ends.
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto entry = rest.substr(0, end);
        if (!entry.empty() && !backups::safe_relative_path(entry))
            return std::unexpected(fmt::format(
                "{}: entry {} has an unsafe path (outside the folder, or a name the system "
                "refuses)",
                name, server_launch::quote_text(entry)));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    // Run as root, tar would restore the owners recorded in the archive; --no-same-owner gives the
    // files to the user running it instead.
    auto unpacked =
        run_tar({"--no-same-owner", "-xzf", name, "-C", core::path_text(staging)}, false);
    if (!unpacked)
        return std::unexpected(
            unpacked.error().starts_with("tar: ")
                ? unpacked.error()
                : fmt::format("tar couldn't unpack {} ({})", name, unpacked.error()));
    // Links are refused as in a zip: a release brings its files, not pointers elsewhere.
    std::error_code ec;
    // By default this iterator doesn't descend into linked folders, so a link is met as an entry
    // and the walk stays inside staging. An iteration error ends the loop and is reported after
    // it.
    for (auto it = fs::recursive_directory_iterator(staging, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_symlink(ec))
            return std::unexpected(
                fmt::format("{}: entry {} is a link, which a release does not hold", name,
                            server_launch::quote_text(
                                core::path_text(it->path().lexically_relative(staging)))));
    }
    if (ec) return std::unexpected(system_text(staging, ec));
    return {};
}

// The unpacker is chosen by the name's ending, compared with case, so pack.ZIP is refused like an
// unknown ending.
std::expected<void, std::string> unpack(const fs::path& archive, const fs::path& staging,
                                        platform::DurableSteps& steps) {
    const auto name = core::path_text(archive);
    if (name.ends_with(".zip")) {
        backups::ExtractRequest request{.archive = archive,
                                        .file_name = name,
                                        .staging = staging,
                                        .prefixes = {},
                                        .limits = release_limits,
                                        .steps = &steps};
        if (auto files = backups::extract_archive(request); !files)
            return std::unexpected(files.error().error.message);
        return {};
    }
    if (name.ends_with(".tar.gz") || name.ends_with(".tgz")) return unpack_tar(archive, staging);
    return std::unexpected(fmt::format("{} is neither a .tar.gz nor a .zip", name));
}

// The folder holding the program nearest the top, folders taken in name order.
std::optional<fs::path> find_program_folder(const fs::path& staging) {
    const auto program = release_program_name();
    // The queue gives breadth-first order: staging itself, then its folders, then theirs. With the
    // program in both app/ and app/tools/old/ the answer is app/, reached two levels earlier.
    std::deque<fs::path> queue{staging};
    while (!queue.empty()) {
        const auto folder = std::move(queue.front());
        queue.pop_front();
        std::error_code ec;
        std::vector<fs::directory_entry> entries;
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            entries.push_back(*it);
        // One folder that can't be listed ends the whole search, which install_staged then reports
        // as an archive without the program.
        if (ec) return std::nullopt;
        // Directory iteration has no defined order; sorting makes the choice between two folders
        // of the same depth repeatable.
        std::ranges::sort(entries, [](const auto& a, const auto& b) {
            return a.path().filename().native() < b.path().filename().native();
        });
        for (const auto& entry : entries) {
            // This is the entry's own type, not that of a link's target, so neither a linked
            // folder nor a linked program can be the answer.
            const auto type = entry.symlink_status(ec).type();
            if (ec || type == fs::file_type::symlink) continue;
            if (type == fs::file_type::directory)
                queue.push_back(entry.path());
            else if (type == fs::file_type::regular &&
                     core::path_text(entry.path().filename()) == program)
                return folder;
        }
    }
    return std::nullopt;
}

// releases/<version> becomes `content`; an older folder of that name is moved aside first and
// comes back if the new one can't be put in place.
std::expected<void, std::string> put_in_place(const ReleaseLayout& layout, const fs::path& content,
                                              std::string_view version,
                                              platform::DurableSteps& steps) {
    const auto release = layout.release_dir(version);
    const auto aside = aside_of(layout, version);
    const bool replacing = exists_unfollowed(release);
    if (replacing) {
        // install_release_archive has already run recover_release_installs, which removes or
        // restores a leftover .replaced folder, so the name is normally free. If this move fails,
        // the old release is still where it was.
        if (auto moved = steps.rename_no_replace(release, aside); !moved)
            return std::unexpected(system_text(release, moved.error()));
    }
    // A crash between the two renames leaves releases/<version> missing and the old copy aside;
    // the next recover_release_installs moves it back.
    if (auto moved = steps.rename_no_replace(content, release); !moved) {
        // The outcome is ignored because the caller needs the first error.
        if (replacing) (void)steps.rename_no_replace(aside, release);
        return std::unexpected(system_text(release, moved.error()));
    }
    // The renames go to storage before the old copy is deleted; the other way round, a power cut
    // could keep the deletion and lose the move. When the sync fails both copies stay, and a later
    // recovery drops the old one because the new program is in place.
    if (auto synced = steps.sync_folder(release.parent_path()); !synced)
        return std::unexpected(system_text(release.parent_path(), synced.error()));
    if (replacing) remove_tree(aside);
    return {};
}

std::expected<fs::path, std::string> install_staged(const ReleaseLayout& layout,
                                                    const fs::path& archive,
                                                    std::string_view version,
                                                    const fs::path& staging,
                                                    platform::DurableSteps& steps) {
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return std::unexpected(system_text(staging, ec));
    VELMORA_TRY(unpack(archive, staging, steps));
    const auto content = find_program_folder(staging);
    if (!content)
        return std::unexpected(fmt::format("{} holds no velmora-server", core::path_text(archive)));
    // A zip keeps no modes, and the program must run.
    const auto program = *content / release_program_name();
    // Adds the execute bits to the modes the file already has, and does so before the move, so the
    // program can run from the moment releases/<version> exists.
    fs::permissions(program, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
    if (ec) return std::unexpected(system_text(program, ec));
    VELMORA_TRY(put_in_place(layout, *content, version, steps));

    // From here on the release is in place: an error below is returned, but the new folder stays.
    const auto release = layout.release_dir(version);
    const auto shared = layout.root / "game-files" / "velmora-client";
    fs::create_directories(shared, ec);
    if (ec) return std::unexpected(core::system_error_text(ec));
    fs::create_directories(release / ".local", ec);
    if (ec) return std::unexpected(core::system_error_text(ec));
    const auto link = release / ".local" / "velmora-client";
    // In a folder just moved in, only the archive itself can have brought something of this name,
    // and that is kept.
    if (!exists_unfollowed(link)) {
        if (auto linked = switch_current_link(link, shared, steps); !linked)
            return std::unexpected(
                fmt::format("{}: {}", core::path_text(link), linked.error().message));
    }
    return release;
}

}  // namespace

std::expected<fs::path, std::string> install_release_archive(const ReleaseLayout& layout,
                                                             const fs::path& archive,
                                                             std::string_view version,
                                                             platform::DurableSteps& steps) {
    // Tested before a path is built from it, since the version becomes part of folder names that
    // are removed with their contents.
    if (!is_release_name(version))
        return std::unexpected(
            fmt::format("{} isn't a release name", server_launch::quote_text(version)));
    // Replacing the release in use would move its folder away from under the current link. When no
    // current version can be read the comparison is false and the installation goes on.
    if (layout.current_version() == version)
        return std::unexpected(fmt::format("{} is the release in use", version));
    recover_release_installs(layout);
    const auto staging = staging_of(layout, version);
    remove_tree(staging);
    auto installed = install_staged(layout, archive, version, staging, steps);
    // Needed after success too: staging then still holds what lay around the program folder,
    // unless it was that folder itself and has moved.
    remove_tree(staging);
    return installed;
}

// Clears up after an installation that was cut short. It must not run beside one in progress,
// whose staging folder it would delete. A missing releases/ folder leaves nothing to do.
void recover_release_installs(const ReleaseLayout& layout) {
    const auto releases = layout.root / "releases";
    std::error_code ec;
    std::vector<fs::path> staging;
    std::vector<std::pair<fs::path, std::string>> aside;
    // Names are gathered first and acted on afterwards, because it is unspecified whether an
    // iterator shows entries added or removed meanwhile.
    for (auto it = fs::directory_iterator(releases, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const auto name = core::path_text(it->path().filename());
        if (!name.starts_with('.')) continue;
        if (name.ends_with(".unpacking")) staging.push_back(it->path());
        constexpr std::string_view replaced = ".replaced";
        // For .1.4.0.replaced, 15 characters, the version is 15 - 1 - 9 = 5 characters long:
        // 1.4.0. The size test keeps out an empty version, for which release_dir would be
        // releases/ itself and the removal below would take the installed releases with it.
        if (name.ends_with(replaced) && name.size() > 1 + replaced.size())
            aside.emplace_back(it->path(), name.substr(1, name.size() - 1 - replaced.size()));
    }
    for (const auto& path : staging) remove_tree(path);
    for (const auto& [path, version] : aside) {
        const auto release = layout.release_dir(version);
        std::error_code status_ec;
        // The replacement made it in when its program is there; else the old one goes back.
        if (fs::is_regular_file(fs::symlink_status(release / release_program_name(), status_ec))) {
            remove_tree(path);
        } else {
            // Whatever stands here lacks the program and could block the rename. If the rename
            // fails, the old copy stays aside for the next call.
            remove_tree(release);
            fs::rename(path, release, status_ec);
        }
    }
}

}  // namespace velmora::server::update
