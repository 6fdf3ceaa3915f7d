// The current and previous releases of a release-managed install, for the status report.
#include "release_versions.hpp"

#include "velmora/core/unicode_space.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/platform/file.hpp"

namespace velmora::server::api {

// Reads the release names from the install's root: the current one from a link's target, the
// previous one from a small text file checked against `releases/`. Each failure along the way
// becomes nullopt, so an unreadable link and an absent one look the same to the caller.
std::optional<std::string> installed_release(const update::ReleaseLayout& layout) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(layout.root / "current", ec);
    if (ec) return std::nullopt;
    // "releases/1.2.0/" names the same folder as "releases/1.2.0".
    if (!target.has_filename()) target = target.parent_path();
    const auto name = target.filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

std::optional<std::string> previous_release(const update::ReleaseLayout& layout) {
    auto text = platform::read_whole_file(layout.root / "previous");
    if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
    const std::string name(core::trim_unicode_white_space(*text));
    // A separator would make this a path of several parts instead of one folder name.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        return std::nullopt;
    std::error_code ec;
    // With `ec` a failed lookup returns false instead of throwing.
    if (!std::filesystem::is_directory(layout.root / "releases" / name, ec)) return std::nullopt;
    return name;
}

}  // namespace velmora::server::api
