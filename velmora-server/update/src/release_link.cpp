// Replacing the `current` folder link: the new link beside the old one, then a swap that puts
// the old one back when it fails.
#include "velmora/server/update/release_link.hpp"

#include <optional>
#include <system_error>

#include "velmora/core/try.hpp"
#include "velmora/platform/folder_link.hpp"

namespace velmora::server::update {
namespace {

namespace fs = std::filesystem;

// Removes the folder link (or an empty folder) at `path` the way a directory is removed: a
// link goes without what it names, and a file is refused.
std::expected<void, core::Error> remove_folder_link(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec) return std::unexpected(core::Error(ec));
    if (status.type() == fs::file_type::regular) {
        return std::unexpected(core::Error(std::make_error_code(std::errc::not_a_directory)));
    }
    fs::remove(path, ec);
    if (ec) return std::unexpected(core::Error(ec));
    return {};
}

// The link's folder entry to storage, so the switch outlasts a power cut.
std::expected<void, core::Error> sync_parent(platform::DurableSteps& steps, const fs::path& link) {
    VELMORA_TRY(steps.sync_folder(link.parent_path()));
    return {};
}

bool something_at(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

}  // namespace

std::expected<void, core::Error> make_junction(const fs::path& link, const fs::path& target) {
    auto made = platform::make_folder_link(link, target);
    if (!made)
        return std::unexpected(core::Error(std::move(made.error().message), made.error().code));
    return {};
}

std::expected<void, core::Error> switch_current_link(const fs::path& link, const fs::path& target,
                                                     platform::DurableSteps& steps) {
    auto tmp = link;
    tmp.replace_extension("switching");
    // A stale link of an interrupted switch.
    if (something_at(tmp)) VELMORA_TRY(remove_folder_link(tmp));
    VELMORA_TRY(make_junction(tmp, target));

    std::error_code ec;
    std::optional<fs::path> old_target;
    if (auto read = fs::read_symlink(link, ec); !ec) old_target = std::move(read);

    // Where a link can be renamed over the old one (a symbolic link anywhere but Windows) the
    // switch is that one step, so a crash leaves either link and never none. Windows renames
    // nothing over a junction: there the old one goes first.
    if (const auto type = fs::symlink_status(link, ec).type();
        type == fs::file_type::symlink || type == fs::file_type::not_found) {
        if (steps.rename(tmp, link)) return sync_parent(steps, link);
    }
    ec.clear();
    if (something_at(link)) {
        if (auto removed = remove_folder_link(link); !removed) {
            (void)remove_folder_link(tmp);
            return removed;
        }
    }
    if (auto moved = steps.rename(tmp, link); !moved) {
        (void)remove_folder_link(tmp);
        if (old_target) (void)make_junction(link, *old_target);
        return std::unexpected(core::Error(moved.error()));
    }
    return sync_parent(steps, link);
}

}  // namespace velmora::server::update
