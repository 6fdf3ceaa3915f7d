// import-resources: checking, copying and swapping in a prepared game files folder.
#include "import_resources_command.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <iostream>

#include "velmora/core/try.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/platform/path_exchange.hpp"
#include "velmora/server/update/release_layout.hpp"
#include "velmora/server_files/json.hpp"
#include "velmora/server_launch/prepared_files.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server::cli {

namespace {

namespace fs = std::filesystem;

// Counts the folders open at one time, the source itself being the first: the 257th is refused. It
// bounds the recursion of `copy_folder`, which a very deep tree could otherwise run out of stack.
constexpr int max_copy_depth = 256;

std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const auto begin = text.find_first_not_of(space);
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

// Puts each problem on its own line, indented by two spaces: head "x:" with "a" and "b" gives
// "x:\n  a\n  b". No line feed follows the last, so callers can add their own closing sentence.
std::string joined(std::string_view head, const std::vector<std::string>& problems) {
    std::string text(head);
    for (const auto& problem : problems) text += "\n  " + problem;
    return text;
}

// For clean-up where a failure must not hide the result being reported. A path that doesn't exist
// is fine too.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// One level of the copy, calling itself for each subfolder. `open_folders` is the chain from the
// top folder down to this one, in resolved form. After a failure it is left as it is, since the
// first error ends the whole copy.
std::expected<void, CopyError> copy_folder(const fs::path& source, const fs::path& destination,
                                           std::vector<fs::path>& open_folders) {
    std::error_code ec;
    if (open_folders.size() >= max_copy_depth)
        return std::unexpected(
            CopyError{source, std::make_error_code(std::errc::too_many_symbolic_link_levels)});
    // Links are resolved first, so a folder reached again through a link has the same path as
    // before and the search below finds it.
    auto canonical = fs::canonical(source, ec);
    if (ec) return std::unexpected(CopyError{source, ec});
    if (std::find(open_folders.begin(), open_folders.end(), canonical) != open_folders.end())
        return std::unexpected(
            CopyError{source, std::make_error_code(std::errc::too_many_symbolic_link_levels)});
    open_folders.push_back(canonical);

    fs::create_directories(destination, ec);
    if (ec) return std::unexpected(CopyError{destination, ec});
    std::vector<fs::path> names;
    // An error in opening or advancing the iterator ends the loop and stays in `ec`; without the
    // check after it, a folder read only halfway would pass as complete.
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename());
    if (ec) return std::unexpected(CopyError{source, ec});
    // The system lists a folder in no set order. Sorting makes the copy run in the same order each
    // time, so a source with several bad entries stops at the same one.
    std::sort(names.begin(), names.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    for (const auto& name : names) {
        const auto from = source / name;
        const auto to = destination / name;
        // `status` follows links, so a link is judged by what it leads to. One that leads nowhere
        // is neither a folder nor a file and stops the copy.
        const auto status = fs::status(from, ec);
        if (ec) return std::unexpected(CopyError{from, ec});
        if (fs::is_directory(status)) {
            if (auto copied = copy_folder(from, to, open_folders); !copied) return copied;
        } else if (fs::is_regular_file(status)) {
            fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
            if (ec) return std::unexpected(CopyError{from, ec});
        } else {
            // A pipe would block the copy forever, a device has no end.
            return std::unexpected(
                CopyError{from, std::make_error_code(std::errc::operation_not_supported)});
        }
    }
    // Only folders still being copied count as a loop: two links side by side to the same folder
    // are both copied, because the first has left the chain before the second is reached.
    open_folders.pop_back();
    return {};
}

}  // namespace

// Run twice by `import_resources`, on the source and on the finished copy. Without a folder or a
// manifest it answers at once with that one problem; after that it collects, so the user sees the
// manifest's faults and the files' faults together.
std::vector<std::string> check_import_source(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return {fmt::format("{} is not a folder", folder.string())};
    auto text = platform::read_whole_file(folder / "velmora-resources.json");
    if (!text)
        return {
            fmt::format("{} has no velmora-resources.json: it is not a prepared folder (the "
                        "launcher writes one, or "
                        "`velmora-prepare --prepare`)",
                        folder.string())};
    std::vector<std::string> problems;
    if (auto manifest = server_files::json::parse(*text, true); !manifest) {
        problems.push_back(
            fmt::format("velmora-resources.json is not valid JSON ({})", manifest.error().message));
    } else {
        // A missing "minecraft" entry and one that isn't a string end alike, as a null `name`.
        const auto* version = manifest->find("minecraft");
        const auto* name = version != nullptr ? version->as_string() : nullptr;
        if (name == nullptr)
            problems.push_back("velmora-resources.json names no Minecraft version");
        else if (*name != required_game_version)
            problems.push_back(fmt::format(
                "prepared for Minecraft {}, this server needs {}: prepare {} and import that",
                *name, required_game_version, required_game_version));
    }
    // `check_prepared_files` gives one message of several lines; the loop takes it apart to merge
    // its problems into this list. It relies on the form of that message: lines indented by two
    // spaces are problems, others, such as a heading, are left out.
    if (auto checked = server_launch::check_prepared_files(folder); !checked) {
        std::string_view rest = checked.error().message;
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            const auto line = rest.substr(0, end);
            // The last line has no line feed after it; `rest` becomes empty then, which ends the
            // loop.
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            if (!line.starts_with("  ")) continue;
            const auto problem = trim(line);
            // The manifest was judged above in this function's own words, so problems about it are
            // not listed a second time.
            if (!problem.starts_with("velmora-resources.json")) problems.emplace_back(problem);
        }
    }
    return problems;
}

// Begins with an empty chain of open folders. The destination is created when missing, and files
// already there under the same names are overwritten, others stay; a clean result needs an empty
// destination.
std::expected<void, CopyError> copy_tree(const fs::path& source, const fs::path& destination) {
    std::vector<fs::path> open_folders;
    return copy_folder(source, destination, open_folders);
}

// Settings that can't be loaded, or that name no resources, fall through to the defaults. An
// absolute `engine.resources` stands as it is, since joining a path with an absolute one gives the
// latter; a relative one is taken from `dir`.
fs::path import_target(const fs::path& dir, const std::optional<fs::path>& release_root) {
    if (auto settings = server_launch::Settings::load(dir);
        settings && !settings->engine.resources.empty())
        return dir / fs::path(settings->engine.resources);
    // The link itself is looked at, so a `resources` link counts as an entry even when its goal is
    // missing, and the import stays with the server folder instead of going to the release.
    std::error_code ec;
    if (release_root &&
        fs::symlink_status(dir / "resources", ec).type() == fs::file_type::not_found)
        return *release_root / "game-files" / "velmora-client" / std::string(required_game_version);
    return dir / "resources";
}

std::expected<void, core::Error> import_resources(const fs::path& dir,
                                                  std::span<const std::string> args,
                                                  const std::optional<fs::path>& release_root,
                                                  std::ostream& out,
                                                  platform::DurableSteps& steps) {
    if (args.size() != 1)
        return std::unexpected(
            core::Error("import-resources needs the prepared folder to copy (one with "
                        "velmora-resources.json)"));
    const fs::path source = args[0];
    const fs::path target = import_target(dir, release_root);

    // Checked before the first write, which is what lets the message say that nothing was changed.
    if (auto problems = check_import_source(source); !problems.empty())
        return std::unexpected(core::Error(
            joined(fmt::format("{} can't be used as the server's game files:", source.string()),
                   problems) +
            "\nNothing was changed."));

    const fs::path parent = target.parent_path();
    if (parent.empty())
        return std::unexpected(
            core::Error(fmt::format("{} has no parent folder", target.string())));
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(core::file_error(parent, ec));

    const std::string name =
        target.has_filename() ? target.filename().string() : std::string("resources");
    // The process id keeps two imports running at once from writing into one staging folder.
    const auto pid = platform::process_id();
    // Beside the target, not in a temporary folder elsewhere: a rename works only within one file
    // system. The leading dot keeps both names out of plain listings.
    const fs::path staging = parent / fmt::format(".{}.importing-{}", name, pid);
    const fs::path keep = parent / fmt::format(".{}.previous-{}", name, pid);
    auto fail = [&](std::string text) {
        remove_quietly(staging);
        return std::unexpected(core::Error(text + "\nThe previous game files are untouched."));
    };

    // An earlier process with the same id may have left its staging folder; `copy_tree` would mix
    // the new files with those.
    remove_quietly(staging);
    if (auto copied = copy_tree(source, staging); !copied) {
        // The message below names the source already, so for a failure at the source itself only
        // the system's text is added; deeper entries come with their own path.
        const auto& failure = copied.error();
        const auto detail = failure.path == source
                                ? core::system_error_text(failure.code)
                                : core::file_error(failure.path, failure.code).message;
        return fail(fmt::format("copying {}: {}", source.string(), detail));
    }
    // The copy is checked as well as the source, because the source may have changed while it was
    // read. From here on only complete folders are moved.
    if (auto problems = check_import_source(staging); !problems.empty())
        return fail(joined("the copy is incomplete:", problems));

    const bool target_exists = fs::symlink_status(target, ec).type() != fs::file_type::not_found;
    if (target_exists) {
        // One step where the system has it: the target always names a complete folder.
        if (auto swapped = platform::exchange_paths(staging, target); swapped) {
            if (auto synced = steps.sync_folder(parent); !synced)
                return fail(core::file_error(parent, synced.error()).message);
            // The exchange has put the previous files under the staging name, so this is what
            // deletes them. It comes after the sync: the old files go only once the new name is on
            // disk.
            remove_quietly(staging);
        } else if (swapped.error() != std::errc::operation_not_supported) {
            // Only "not supported" leads to the renames below; another error, such as missing
            // permission, is reported as it is.
            return fail(core::file_error(target, swapped.error()).message);
        } else {
            // Without an exchange it takes two renames, as a folder with files in it can't be
            // renamed over. The previous files wait under `keep` meanwhile.
            if (auto aside = steps.rename(target, keep); !aside)
                return fail(core::file_error(target, aside.error()).message);
            // If the second rename fails, the first is undone to give the previous files their
            // name back; the error reported is that of the failed move.
            if (auto moved = steps.rename(staging, target); !moved) {
                (void)steps.rename(keep, target);
                return fail(core::file_error(target, moved.error()).message);
            }
            if (auto synced = steps.sync_folder(parent); !synced)
                return fail(core::file_error(parent, synced.error()).message);
            remove_quietly(keep);
        }
    } else {
        // Nothing to set aside here: a single rename brings the whole folder into being under its
        // final name.
        if (auto moved = steps.rename(staging, target); !moved)
            return fail(core::file_error(target, moved.error()).message);
        if (auto synced = steps.sync_folder(parent); !synced)
            return fail(core::file_error(parent, synced.error()).message);
    }

    out << fmt::format("Imported the game files into {}\n", target.string());
    out << "Next: `velmora-server start` (or `velmora-server restart` if it is running) to start "
           "on them.\n";
    out.flush();
    return {};
}

std::expected<int, core::Error> import_resources_command(const fs::path& dir,
                                                         std::span<const std::string> args) {
    // A program that doesn't run from a release layout has no root, which leaves `import_target`
    // the settings or the server folder.
    const auto layout = update::ReleaseLayout::detect();
    const auto root = layout ? std::optional<fs::path>(layout->root) : std::nullopt;
    VELMORA_TRY(import_resources(dir, args, root, std::cout));
    return 0;
}

}  // namespace velmora::server::cli
