// Looking at a path without following a link, where a missing entry is an answer.
#include "path_presence.hpp"

#include "velmora/core/try.hpp"
#include "velmora/platform/file.hpp"

namespace velmora::server::prune {

std::expected<std::filesystem::file_status, world::IoError> status_no_follow(
    const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec && !platform::is_missing_file_error(ec))
        return std::unexpected(world::IoError::system(ec));
    return status;
}

std::expected<bool, world::IoError> is_present(const std::filesystem::path& path) {
    VELMORA_TRY_ASSIGN(auto status, status_no_follow(path));
    return std::filesystem::exists(status);
}

}  // namespace velmora::server::prune
