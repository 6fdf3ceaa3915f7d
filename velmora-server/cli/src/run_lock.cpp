// The instance lock of `run`, patient with commands that probe it.
#include "run_lock.hpp"

namespace velmora::server::cli {

std::expected<supervisor::InstanceLock, core::Error> acquire_run_lock(
    const std::filesystem::path& dir, platform::Clock& clock) {
    constexpr auto retry = std::chrono::milliseconds(10);
    constexpr auto patience = std::chrono::seconds(1);
    const auto deadline = clock.now() + patience;
    while (true) {
        auto lock = supervisor::InstanceLock::try_acquire(dir);
        // Only "held by another process" comes without a system error code.
        if (lock || lock.error().code || clock.now() >= deadline) return lock;
        clock.sleep_for(retry);
    }
}

}  // namespace velmora::server::cli
