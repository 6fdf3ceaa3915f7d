// Walking the world folder for a backup.
#include "world_files.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <set>

#include "lossy_utf8.hpp"
#include "velmora/core/try.hpp"

namespace velmora::server::backups {
namespace {

namespace fs = std::filesystem;

// Compares whole path components, so /srv/world2 is not inside /srv/world although the text begins
// the same. The root counts as inside itself.
bool inside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p)
        if (p == path.end() || *p != *r) return false;
    return true;
}

// State of one recursive walk. It keeps a reference to the root, so it must not outlive the
// caller's path.
struct Walk {
    const fs::path& root;
    std::vector<fs::path> open_folders;  // canonical, the chain being walked
    // Canonical folders already walked through a link: links that meet again below each
    // other (a diamond) would otherwise walk the same folder twice per level.
    std::set<fs::path> followed;
    std::vector<WorldFile> files;

    // Reads the whole folder before going down into it, because directory order is unspecified and
    // the names have to be sorted first. Files are appended as they are met, which gives the
    // depth-first order.
    std::expected<void, core::Error> folder(const fs::path& folder, const std::string& prefix) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) return std::unexpected(core::file_error(folder, ec));
        std::vector<fs::path> names;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return std::unexpected(core::file_error(folder, ec));
            names.push_back(it->path().filename());
        }
        // A failing increment turns the iterator into the end iterator, so the loop stops before
        // its own check runs; without this one a half-read folder would pass as complete.
        if (ec) return std::unexpected(core::file_error(folder, ec));
        std::sort(names.begin(), names.end(), [](const fs::path& a, const fs::path& b) {
            return file_name_text(a) < file_name_text(b);
        });
        for (const auto& name : names) {
            const fs::path path = folder / name;
            const std::string entry = fmt::format("{}/{}", prefix, file_name_text(name));
            const fs::file_status link_status = fs::symlink_status(path, ec);
            if (ec) return std::unexpected(core::file_error(path, ec));
            fs::path real;
            if (fs::is_symlink(link_status)) {
                real = fs::canonical(path, ec);
                if (ec) {
                    // A broken link is a file that cannot be opened.
                    return std::unexpected(core::file_error(path, ec));
                }
                if (!inside(real, root))
                    return std::unexpected(
                        core::Error(fmt::format("{} links to {}, outside the world; move it into "
                                                "the world or remove the link",
                                                path.string(), real.string())));
            }
            const fs::file_status status = fs::status(path, ec);
            if (ec) return std::unexpected(core::file_error(path, ec));
            if (fs::is_directory(status)) {
                // Plain folders are resolved as well, so that a link further down can be matched
                // against the chain by its canonical path.
                if (real.empty()) real = fs::canonical(path, ec);
                if (ec) return std::unexpected(core::file_error(path, ec));
                if (std::find(open_folders.begin(), open_folders.end(), real) != open_folders.end())
                    continue;
                // Only links are recorded here. A folder reached directly and through one link is
                // stored under both names, while a second link to it is passed over.
                if (fs::is_symlink(link_status) && !followed.insert(real).second) continue;
                open_folders.push_back(real);
                auto walked = this->folder(path, entry);
                // Popped before the result is looked at, so the chain again holds just the folders
                // above this one.
                open_folders.pop_back();
                if (!walked) return walked;
                continue;
            }
            // Comes after the folder branch, so it drops files of this name at any depth but not a
            // folder called that.
            if (name == "session.lock") continue;
            const std::uintmax_t size = fs::is_regular_file(status) ? fs::file_size(path, ec) : 0;
            // A size that can't be read becomes 0 and doesn't fail the walk.
            files.push_back({entry, path, ec ? 0 : static_cast<std::uint64_t>(size)});
        }
        return {};
    }
};

}  // namespace

std::expected<std::vector<WorldFile>, core::Error> list_world_files(const fs::path& folder,
                                                                    const std::string& prefix,
                                                                    const fs::path& world_root) {
    // The root starts out as an open folder, so a link back to it is seen as a loop even when the
    // walk begins in a folder below it.
    Walk walk{world_root, {world_root}, {}, {}};
    VELMORA_TRY(walk.folder(folder, prefix));
    // The move is needed because files is a member, which a return statement would copy.
    return std::move(walk.files);
}

}  // namespace velmora::server::backups
