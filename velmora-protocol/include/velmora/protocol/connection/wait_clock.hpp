// The clock behind every timed wait of the transport (pipe read time-outs, the pauses of a
// parallel connect). Tests pass a clock whose waits advance its own time instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velmora::protocol {

class WaitClock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~WaitClock() = default;
    [[nodiscard]] virtual time_point now() = 0;
    // Waits on `cv` until notified, a spurious wake-up or `deadline`; callers re-check.
    virtual void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, time_point deadline) = 0;

    // The monotonic system clock.
    [[nodiscard]] static WaitClock& system();
};

}  // namespace velmora::protocol
