// A wait clock whose waits move its own time to the deadline instead of sleeping.
#pragma once

#include <atomic>

#include "velmora/protocol/connection/wait_clock.hpp"

namespace velmora::protocol::test {

// Lets timed waits finish at once: wait_until counts the call and raises the shared atomic time to
// the deadline, leaving the condition variable and the lock untouched.
class FakeWaitClock final : public WaitClock {
public:
    time_point now() override { return time_point(std::chrono::nanoseconds(now_ns_.load())); }
    void wait_until(std::condition_variable&, std::unique_lock<std::mutex>&, time_point deadline) override {
        waits_.fetch_add(1);
        const auto target = deadline.time_since_epoch().count();
        auto current = now_ns_.load();
        // A failed exchange reloads current, so time never moves back when another thread has
        // already passed the deadline.
        while (current < target && !now_ns_.compare_exchange_weak(current, target)) {
        }
    }
    void advance(std::chrono::nanoseconds by) { now_ns_.fetch_add(by.count()); }
    [[nodiscard]] int waits() const { return waits_.load(); }

private:
    std::atomic<std::int64_t> now_ns_{1'000'000'000};
    std::atomic<int> waits_{0};
};

}  // namespace velmora::protocol::test
