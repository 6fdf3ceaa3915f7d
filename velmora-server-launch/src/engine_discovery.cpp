// Finding the game program and the folder of prepared game files.
#include "velmora/server_launch/engine_discovery.hpp"

#include <fmt/format.h>
#include <system_error>

#include "velmora/platform/executable_path.hpp"
#include "velmora/platform/process.hpp"
#include "velmora/platform/system_conventions.hpp"

namespace velmora::server_launch {

namespace {

namespace fs = std::filesystem;

// Exists once links are followed, and is not a folder.
bool is_file(const fs::path& path) {
    // Uses the overload with an error code, so an unreadable parent folder or a dangling link
    // gives false instead of an exception. Devices and pipes pass too, since just folders are
    // ruled out.
    std::error_code ec;
    const auto status = fs::status(path, ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

// Tests the manifest's presence alone; what it says is not looked at during the search.
bool is_regular_manifest(const fs::path& folder) {
    return is_file(folder / resource_manifest_name);
}

}  // namespace

// The order is the search's priority: find_game_program tries the first name in its places before
// it turns to the second.
std::vector<std::string> game_program_names() {
    return {platform::executable_file_name("velmora-engine"),
            platform::executable_file_name("velmora-client")};
}

// Drops empty and relative entries, which would otherwise be looked up from whatever the working
// directory happens to be. On Linux, of the entries "/usr/bin", "" and "bin" just the first stays.
std::vector<fs::path> split_search_path(std::string_view text) {
    std::vector<fs::path> entries;
    for (auto& entry : platform::search_path_entries(text))
        if (!entry.empty() && fs::path(entry).is_absolute()) entries.emplace_back(std::move(entry));
    return entries;
}

// A set engine.path decides alone: if it is not a file the search fails and does not fall back to
// other places. Otherwise the base folder comes first, then the PATH entries in order.
std::expected<fs::path, core::Error> find_game_program(
    const Settings& settings, const fs::path& dir, const std::optional<fs::path>& release_root,
    const std::optional<fs::path>& own_program_folder,
    const std::optional<std::string>& path_text) {
    if (!settings.engine.path.empty()) {
        // An absolute engine.path replaces `dir` when joined; a relative one is taken from the
        // server folder.
        const auto candidate = dir / fs::path(settings.engine.path);
        if (is_file(candidate)) return candidate;
        return std::unexpected(
            core::Error(fmt::format("engine.path {} is not a file", settings.engine.path)));
    }
    std::optional<fs::path> base;
    if (release_root)
        base = *release_root / "current";
    else
        base = own_program_folder;
    const auto search = path_text ? split_search_path(*path_text) : std::vector<fs::path>{};
    // Names are the outer loop, so a velmora-engine found on the PATH wins over a velmora-client
    // in the base folder.
    for (const auto& name : game_program_names()) {
        if (base && is_file(*base / name)) return *base / name;
        for (const auto& entry : search)
            if (is_file(entry / name)) return entry / name;
    }
    return std::unexpected(core::Error(
        std::string("the game program (velmora-client) is neither beside velmora-server nor on the "
                    "PATH: install it there, or "
                    "set engine.path in server.toml")));
}

std::expected<fs::path, core::Error> find_game_program(
    const Settings& settings, const fs::path& dir, const std::optional<fs::path>& release_root) {
    // If the own program path can't be told, this stays empty and, without a release root, the
    // PATH alone is searched.
    std::optional<fs::path> own_folder;
    if (auto own = platform::executable_path()) own_folder = own->parent_path();
    return find_game_program(settings, dir, release_root, own_folder, platform::get_env("PATH"));
}

std::vector<fs::path> resource_candidates(const Settings& settings, const fs::path& dir,
                                          const fs::path& program) {
    if (!settings.engine.resources.empty()) return {dir / fs::path(settings.engine.resources)};
    std::vector<fs::path> candidates{dir / "resources"};
    fs::path folder = program.parent_path();
    // Looks beside the program and up to three folders above it: for /a/b/c/d/velmora-client the
    // bases are /a/b/c/d, /a/b/c, /a/b and /a.
    for (int i = 0; i < 4; ++i) {
        candidates.push_back(folder / ".local" / "velmora-client" / "26.3");
        // The root is its own parent and a relative path runs out of parents; stopping here keeps
        // the same candidate from being listed twice.
        if (!folder.has_parent_path() || folder.parent_path() == folder) break;
        folder = folder.parent_path();
    }
    return candidates;
}

std::expected<fs::path, core::Error> find_resources(const Settings& settings, const fs::path& dir,
                                                    const fs::path& program) {
    const auto candidates = resource_candidates(settings, dir, program);
    for (const auto& candidate : candidates)
        if (is_regular_manifest(candidate)) return candidate;
    std::string message =
        "no prepared game files. Velmora reads them from your own copy of Minecraft 26.3:\n"
        "prepare them with `velmora-prepare --prepare --server-jar PATH` (or the launcher) and "
        "copy the folder to "
        "resources/ here, or set engine.resources in server.toml. Looked in:";
    for (const auto& candidate : candidates) message += "\n  " + candidate.string();
    return std::unexpected(core::Error(message));
}

}  // namespace velmora::server_launch
