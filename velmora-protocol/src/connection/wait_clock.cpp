/*
 * Supplies one process-wide clock that reads steady time and sleeps on the caller's condition
 * variable, whose wait may end before the deadline.
 */
#include "velmora/protocol/connection/wait_clock.hpp"

namespace velmora::protocol {
namespace {

class SystemWaitClock final : public WaitClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, time_point deadline) override {
        cv.wait_until(lock, deadline);
    }
};

}  // namespace

WaitClock& WaitClock::system() {
    static SystemWaitClock clock;
    return clock;
}

}  // namespace velmora::protocol
