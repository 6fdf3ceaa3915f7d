// The one clock type: everything that reads the time, sleeps or waits with a time-out takes a
// Clock, so tests drive time instead of waiting for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velmora::platform {

class Clock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    using wall_time_point = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;

    // Monotonic time, for deadlines and intervals.
    [[nodiscard]] virtual time_point now() = 0;
    // Wall-clock time, for what people read (log lines, file dates, ban expiries).
    [[nodiscard]] virtual wall_time_point wall_now() = 0;
    // Waits on `cv` until notified, a spurious wake-up or `deadline`; callers re-check their
    // condition.
    virtual void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            time_point deadline) = 0;
    // Sleeps until `deadline` with nothing to wake it early.
    virtual void sleep_until(time_point deadline) = 0;

    void sleep_for(std::chrono::nanoseconds duration) { sleep_until(now() + duration); }

    // The system's steady and wall clocks.
    [[nodiscard]] static Clock& system();
};

// The clock's wall time as whole milliseconds since 1970-01-01 00:00 UTC, the form the game's
// files keep; 0 when it reads earlier than 1970.
[[nodiscard]] std::int64_t wall_millis(Clock& clock);

}  // namespace velmora::platform
