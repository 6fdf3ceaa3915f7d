// Taking the folder's instance lock.
#include "velmora/server/supervisor/instance_lock.hpp"

#include <fmt/format.h>
#include <system_error>

#include "velmora/core/error.hpp"

namespace velmora::server::supervisor {

// Takes the lock file in the server folder's private directory, so that two servers can't run in
// the same folder. The directory is made first because the lock file lives in it. On success the
// returned InstanceLock owns the lock; on failure, the kind of failure decides whether the message
// names the folder, the file or just the system error.
std::expected<InstanceLock, core::Error> InstanceLock::try_acquire(
    const std::filesystem::path& folder) {
    const auto private_folder = folder / ".velmora";
    std::error_code ec;
    // An existing directory is not an error here, so later starts pass through as well.
    std::filesystem::create_directories(private_folder, ec);
    if (ec) return std::unexpected(core::file_error(private_folder, ec));
    const auto file = private_folder / "lock";
    auto lock = platform::ExclusiveFileLock::try_lock(file);
    if (lock) return InstanceLock(std::move(*lock));
    using Kind = platform::ExclusiveFileLock::Failure::Kind;
    switch (lock.error().kind) {
        case Kind::held_elsewhere:
            return std::unexpected(
                core::Error(fmt::format("a server is already running in {}", folder.string())));
        case Kind::open:
            // Named, so "Permission denied" says which file.
            return std::unexpected(core::file_error(file, lock.error().error));
        case Kind::lock:
            break;
    }
    return std::unexpected(core::Error(lock.error().error));
}

}  // namespace velmora::server::supervisor
