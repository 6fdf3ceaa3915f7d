// A clock that tests move by hand. In the default mode time stands still until advance();
// sleepers wake when it passes their deadline. With auto_advance, every sleep or wait moves
// time straight to its deadline, so code that waits 30 s runs through in microseconds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "velmora/platform/clock.hpp"

namespace velmora::testing {

class ManualClock final : public platform::Clock {
  public:
    enum class Mode { hand, auto_advance };

    explicit ManualClock(Mode mode = Mode::hand, wall_time_point wall_start = wall_time_point(
                                                     std::chrono::seconds(1'767'225'600)))
        : mode_(mode), wall_start_(wall_start) {}

    time_point now() override { return time_point(std::chrono::nanoseconds(now_ns_.load())); }
    wall_time_point wall_now() override {
        return wall_start_ + std::chrono::duration_cast<wall_time_point::duration>(
                                 std::chrono::nanoseconds(now_ns_.load() - start_ns));
    }

    void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    time_point deadline) override {
        waits_.fetch_add(1);
        if (reach(deadline)) return;
        // A short real wait stands in for a wake-up by advance(); callers re-check anyway.
        cv.wait_for(lock, std::chrono::milliseconds(2));
    }

    void sleep_until(time_point deadline) override {
        sleeps_.fetch_add(1);
        if (reach(deadline)) return;
        std::unique_lock lock(mutex_);
        moved_.wait(lock, [&] { return now() >= deadline; });
    }

    void advance(std::chrono::nanoseconds by) {
        {
            std::lock_guard lock(mutex_);
            now_ns_.fetch_add(by.count());
        }
        moved_.notify_all();
    }

    [[nodiscard]] int waits() const { return waits_.load(); }
    [[nodiscard]] int sleeps() const { return sleeps_.load(); }

  private:
    static constexpr std::int64_t start_ns = 1'000'000'000;

    // In auto mode, moves time to `deadline`; says whether the deadline has passed.
    bool reach(time_point deadline) {
        if (mode_ == Mode::auto_advance) {
            const auto target = deadline.time_since_epoch().count();
            auto current = now_ns_.load();
            while (current < target && !now_ns_.compare_exchange_weak(current, target)) {
            }
            moved_.notify_all();
            return true;
        }
        return now() >= deadline;
    }

    Mode mode_;
    wall_time_point wall_start_;
    std::atomic<std::int64_t> now_ns_{start_ns};
    std::atomic<int> waits_{0};
    std::atomic<int> sleeps_{0};
    std::mutex mutex_;  // pairs with moved_ for sleepers in hand mode
    std::condition_variable moved_;
};

}  // namespace velmora::testing
