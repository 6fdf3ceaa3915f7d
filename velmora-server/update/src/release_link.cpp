// Replacing the `current` folder link: the new link beside the old one, then a swap that puts
// the old one back when it fails; on Windows the link is a junction made by `mklink /J`.
#include "velmora/server/update/release_link.hpp"

#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "path_text.hpp"
#include "velmora/core/try.hpp"
#include "velmora/platform/process.hpp"
#include "velmora/platform/system_conventions.hpp"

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
    if (auto synced = steps.sync_folder(link.parent_path()); !synced)
        return std::unexpected(core::Error(synced.error()));
    return {};
}

bool something_at(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

}  // namespace

std::expected<std::string, core::Error> quote_for_cmd(const fs::path& path) {
    const auto text = path_text(path);
    if (!path_is_unicode(path)) {
        return std::unexpected(core::Error(fmt::format("{}: not a path cmd can take", text)));
    }
    if (text.find_first_of("%\"") != std::string::npos) {
        return std::unexpected(core::Error(fmt::format(
            "{}: a folder whose path holds % or \" can't be linked; move the server elsewhere",
            text)));
    }
    return fmt::format("\"{}\"", text);
}

std::expected<void, core::Error> make_junction(const fs::path& link, const fs::path& target) {
    if constexpr (!platform::is_windows) {
        // No junctions here: a symbolic link to the folder, which a removal never follows.
        std::error_code ec;
        fs::create_directory_symlink(target, link, ec);
        if (ec) return std::unexpected(core::Error(ec));
        return {};
    }
    VELMORA_TRY_ASSIGN(const auto quoted_link, quote_for_cmd(link));
    VELMORA_TRY_ASSIGN(const auto quoted_target, quote_for_cmd(target));
    platform::ProcessLaunch launch;
    launch.program = platform::command_interpreter();
    // cmd parses its own line: /S keeps the quotes around the mklink command as written.
    launch.windows_arg_line =
        fmt::format("/D /S /C \"mklink /J {} {}\"", quoted_link, quoted_target);
    launch.stdin_mode = platform::StreamMode::null;
    launch.stdout_mode = platform::StreamMode::null;
    launch.stderr_mode = platform::StreamMode::inherit;
    // Without a console of our own, cmd would open a window.
    if (!platform::has_own_console_window()) launch.creation_flags = platform::create_no_window;
    auto child = platform::Child::spawn(launch);
    if (!child) return std::unexpected(core::Error(child.error()));
    const auto status = child->wait();
    if (!status) return std::unexpected(core::Error(status.error()));
    if (!status->success()) {
        const auto how = status->code ? fmt::format("exit code {}", *status->code)
                                      : fmt::format("signal {}", status->signal);
        return std::unexpected(core::Error(fmt::format("mklink /J failed ({})", how)));
    }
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
