/*
 * Works out whether the running program sits in a releases tree, by resolving links and walking up
 * its path; a failed step means no layout.
 */
#include "velmora/server_launch/release_layout.hpp"

#include <system_error>

#include "velmora/platform/own_program.hpp"

namespace velmora::server_launch {

namespace fs = std::filesystem;

std::optional<fs::path> release_root_of(const fs::path& program) {
    std::error_code ec;
    const auto canonical = fs::canonical(program, ec);
    if (ec) return std::nullopt;
    // With links resolved, /srv/v/releases/7/app gives /srv/v/releases here and /srv/v as the
    // root.
    const auto releases = canonical.parent_path().parent_path();
    if (releases.filename() != "releases") return std::nullopt;
    const auto root = releases.parent_path();
    if (!fs::is_directory(root / "current", ec)) return std::nullopt;
    return root;
}

std::optional<ReleaseLayout> ReleaseLayout::detect() {
    const auto own = platform::own_program_path();
    if (!own) return std::nullopt;
    auto root = release_root_of(*own);
    if (!root) return std::nullopt;
    return ReleaseLayout{std::move(*root)};
}

}  // namespace velmora::server_launch
