// One download and install at a time in a release root. The command line and a running
// server's update thread are separate processes that use the same names in `downloads` and
// `releases`, so each holds this lock from its download until its install is done.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "velmora/platform/exclusive_file_lock.hpp"

namespace velmora::server::update {

// The lock file in a release root.
inline constexpr std::string_view release_root_lock_name = ".update.lock";

class ReleaseRootLock {
  public:
    // The root's `.update.lock`, taken without waiting: a held one is refused with a line
    // saying another update is under way.
    [[nodiscard]] static std::expected<ReleaseRootLock, std::string> try_take(
        const std::filesystem::path& root);

  private:
    explicit ReleaseRootLock(platform::ExclusiveFileLock lock) : lock_(std::move(lock)) {}
    platform::ExclusiveFileLock lock_;
};

}  // namespace velmora::server::update
