// Recognising a release layout from the program's own path.
#include "velmora/server/state/release_layout.hpp"

#include <system_error>

#include "velmora/platform/executable_path.hpp"

namespace velmora::server {

std::optional<ReleaseLayout> ReleaseLayout::detect_for(const std::filesystem::path& program) {
    // <root>/releases/<version>/<program>, possibly one folder (bin/) deeper.
    for (auto folder = program.parent_path(); folder.has_relative_path();
         folder = folder.parent_path()) {
        const auto releases = folder.parent_path();
        if (releases.filename() != "releases") continue;
        const auto root = releases.parent_path();
        std::error_code ec;
        if (std::filesystem::symlink_status(root / "current", ec).type() ==
            std::filesystem::file_type::not_found) {
            return std::nullopt;
        }
        return ReleaseLayout{root};
    }
    return std::nullopt;
}

std::optional<ReleaseLayout> ReleaseLayout::detect() {
    const auto program = platform::executable_path();
    if (!program) return std::nullopt;
    return detect_for(*program);
}

}  // namespace velmora::server
