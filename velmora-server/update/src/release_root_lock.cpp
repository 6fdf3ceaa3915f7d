// Taking the release root's update lock.
#include "velmora/server/update/release_root_lock.hpp"

#include <fmt/format.h>

#include "velmora/core/error.hpp"
#include "velmora/core/path_text.hpp"

namespace velmora::server::update {

// Makes a single attempt on the lock file directly under the release root. Success moves the lock
// into the returned object; failure comes back as text for the caller.
std::expected<ReleaseRootLock, std::string> ReleaseRootLock::try_take(
    const std::filesystem::path& root) {
    const auto file = root / release_root_lock_name;
    auto lock = platform::ExclusiveFileLock::try_lock(file);
    if (lock) return ReleaseRootLock(std::move(*lock));
    // This kind alone earns a "try again" message naming the root; other failures name the lock
    // file and the system's error.
    if (lock.error().kind == platform::ExclusiveFileLock::Failure::Kind::held_elsewhere)
        return std::unexpected(fmt::format(
            "another update is downloading or installing a release in {}: try again once it "
            "is done",
            core::path_text(root)));
    return std::unexpected(
        fmt::format("{}: {}", core::path_text(file), core::system_error_text(lock.error().error)));
}

}  // namespace velmora::server::update
