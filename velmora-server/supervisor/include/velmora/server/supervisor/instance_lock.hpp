// At most one `velmora-server run` per server folder: an exclusive lock on .velmora/lock,
// held for the life of the process and dropped by the system when it ends, also after a
// crash. Commands take it for a moment to learn whether a server runs in the folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "velmora/core/error.hpp"
#include "velmora/platform/exclusive_file_lock.hpp"

namespace velmora::server::supervisor {

class InstanceLock {
  public:
    // The lock, or one line saying why not: "a server is already running in {folder}" when
    // another process holds it.
    [[nodiscard]] static std::expected<InstanceLock, core::Error> try_acquire(
        const std::filesystem::path& folder);

  private:
    explicit InstanceLock(platform::ExclusiveFileLock lock) : lock_(std::move(lock)) {}
    platform::ExclusiveFileLock lock_;
};

}  // namespace velmora::server::supervisor
