// The bytes of inflated chunks that the scan workers may hold at once.
#include "velmora/server/prune/scan.hpp"

namespace velmora::server::prune {

void InflateBudget::acquire(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return free_ >= bytes; });
    free_ -= bytes;
}

void InflateBudget::release(std::uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        free_ += bytes;
    }
    freed_.notify_all();
}

}  // namespace velmora::server::prune
