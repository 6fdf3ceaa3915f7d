// Taking the folder's instance lock for `run`. Commands probe the lock by taking it for an
// instant; a server that starts at that instant waits the probe out instead of reporting the
// folder taken.
#pragma once

#include <expected>
#include <filesystem>

#include "velmora/core/error.hpp"
#include "velmora/platform/clock.hpp"
#include "velmora/server/supervisor/instance_lock.hpp"

namespace velmora::server::cli {

// supervisor::InstanceLock::try_acquire, tried again every 10 ms for up to a second while another
// process holds the lock; other failures are returned at once.
[[nodiscard]] std::expected<supervisor::InstanceLock, core::Error> acquire_run_lock(
    const std::filesystem::path& dir, platform::Clock& clock);

}  // namespace velmora::server::cli
