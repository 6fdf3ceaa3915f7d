// The release layout: recognising it around the program, reading the current and previous
// releases, switching between them.
#include "velmora/server/update/release_layout.hpp"

#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "plain_drive_form.hpp"
#include "velmora/core/error.hpp"
#include "velmora/core/path_text.hpp"
#include "velmora/core/unicode_space.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/platform/atomic_file.hpp"
#include "velmora/platform/executable_path.hpp"
#include "velmora/platform/system_conventions.hpp"
#include "velmora/server/update/release_link.hpp"

namespace velmora::server::update {
namespace {

namespace fs = std::filesystem;

// Follows links, so current counts as a folder when it leads to one; a broken link or an error
// reads as no.
bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::expected<void, std::string> write_previous(const fs::path& file, std::string_view version) {
    std::string text(version);
    text.push_back('\n');
    if (auto written = platform::write_file_atomically(file, text); !written) {
        return std::unexpected(
            fmt::format("{}: {}", file.string(), core::system_error_text(written.error())));
    }
    return {};
}

}  // namespace

// The canonical path has its links resolved, so a program started through current is seen at its
// real place. For /srv/v/releases/1.4.0/velmora-server the steps up give /srv/v/releases/1.4.0,
// /srv/v/releases and the root /srv/v.
std::optional<ReleaseLayout> release_root_of(const fs::path& program) {
    std::error_code ec;
    const auto canonical = plain_drive_form(fs::canonical(program, ec));
    if (ec) return std::nullopt;
    // <root>/releases/<version>/<program>: each step up must leave a folder to go to.
    const auto up = [](const fs::path& path) -> std::optional<fs::path> {
        // The parent of / is / again, so without this test a program near the top would climb on
        // the spot and yield a root that isn't there.
        if (!path.has_relative_path()) return std::nullopt;
        return path.parent_path();
    };
    const auto release = up(canonical);
    const auto releases = release ? up(*release) : std::nullopt;
    const auto root = releases ? up(*releases) : std::nullopt;
    if (!root || releases->filename().native() != fs::path("releases").native()) {
        return std::nullopt;
    }
    if (!is_folder(*root / "current")) return std::nullopt;
    return ReleaseLayout{*root};
}

std::optional<ReleaseLayout> ReleaseLayout::detect() {
    const auto program = platform::executable_path();
    if (!program) return std::nullopt;
    return release_root_of(*program);
}

std::string release_program_name() {
    return platform::executable_file_name("velmora-server");
}

// Joins the name without checking it, so text read from a file has to be checked before it gets
// here.
fs::path ReleaseLayout::release_dir(std::string_view version) const {
    return root / "releases" / fs::path(std::string(version));
}

std::optional<std::string> ReleaseLayout::current_version() const {
    std::error_code ec;
    // Resolves the link to the real folder, whose last part is the version: a link to
    // releases/1.4.0 gives 1.4.0. A missing or broken link gives none.
    const auto target = fs::canonical(root / "current", ec);
    if (ec || !target.has_filename()) return std::nullopt;
    return core::path_text(target.filename());
}

std::optional<std::string> ReleaseLayout::previous_version() const {
    std::ifstream in(root / "previous", std::ios::binary);
    if (!in) return std::nullopt;
    // A version name is short; a huge file is no version.
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the end and fail flags, which is normal here, so only
    // bad counts as an error.
    if (in.bad()) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (!core::is_valid_utf8(text)) return std::nullopt;
    // Trimming drops the line feed that write_previous adds. The tests below run left to right, so
    // release_dir sees the name only once separators are ruled out; a release deleted in the
    // meantime gives none.
    const auto version = core::trim_unicode_white_space(text);
    // A version is one folder name of releases/: a separator or a dot name would reach
    // another folder (".." is the root itself).
    if (version.empty() || version == "." || version == ".." ||
        version.find_first_of("/\\") != std::string_view::npos || !is_folder(release_dir(version)))
        return std::nullopt;
    return std::string(version);
}

std::expected<void, std::string> ReleaseLayout::switch_to(std::string_view version) const {
    const auto dir = release_dir(version);
    std::error_code ec;
    // Checked before anything changes, so a release without its program leaves both current and
    // previous as they were.
    if (!fs::is_regular_file(dir / release_program_name(), ec)) {
        return std::unexpected(fmt::format("{} holds no velmora-server", dir.string()));
    }
    // `previous` first: after a failed switch it may name the release still current, which
    // is why an undo passes the former `previous` to switch_back.
    if (const auto old = current_version(); old && *old != version) {
        if (auto written = write_previous(root / "previous", *old); !written) return written;
    }
    if (auto switched = switch_current_link(root / "current", dir); !switched) {
        return std::unexpected(
            fmt::format("switching current to {}: {}", version, switched.error().message));
    }
    return {};
}

// Moves the link first and then restores the file, so previous is untouched when the link can't be
// switched. With no former previous the file is removed, and one that is already missing is no
// error.
std::expected<void, std::string> ReleaseLayout::switch_back(
    std::string_view version, const std::optional<std::string>& previous) const {
    if (auto switched = switch_current_link(root / "current", release_dir(version)); !switched) {
        return std::unexpected(
            fmt::format("switching current back to {}: {}", version, switched.error().message));
    }
    const auto file = root / "previous";
    if (previous) return write_previous(file, *previous);
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) {
        return std::unexpected(fmt::format("{}: {}", file.string(), core::system_error_text(ec)));
    }
    return {};
}

}  // namespace velmora::server::update
