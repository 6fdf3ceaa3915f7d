// The system clock behind platform::Clock.
#include "velmora/platform/clock.hpp"

#include <thread>

namespace velmora::platform {
namespace {

class SystemClock final : public Clock {
  public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    wall_time_point wall_now() override { return std::chrono::system_clock::now(); }
    void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    time_point deadline) override {
        cv.wait_until(lock, deadline);
    }
    void sleep_until(time_point deadline) override { std::this_thread::sleep_until(deadline); }
};

}  // namespace

Clock& Clock::system() {
    // Never destroyed: threads still at work while the process exits may read it.
    static auto* const clock = new SystemClock;
    return *clock;
}

std::int64_t wall_millis(Clock& clock) {
    const auto since = clock.wall_now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace velmora::platform
