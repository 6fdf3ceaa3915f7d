// One connection's login deadline, kept on the proxy's shared "Proxy deadline" thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "velmora/platform/clock.hpp"
#include "velmora/protocol/connection/stream.hpp"
#include "velmora/server/proxy/deadline_timer.hpp"

namespace velmora::server::proxy {

class LoginDeadline {
  public:
    // `on_done` runs once, at the first cancel: the login is over one way or the other.
    explicit LoginDeadline(std::function<void()> on_done = {}) : on_done_(std::move(on_done)) {}
    // Shuts `stream` (a second handle on the connection) down at `at` unless cancelled first.
    void arm(std::shared_ptr<DeadlineTimer> timer, protocol::Stream stream,
             platform::Clock::time_point at);
    void cancel();
    [[nodiscard]] bool done() const { return done_.load(); }

  private:
    std::atomic<bool> done_{false};
    std::function<void()> on_done_;
    std::mutex mutex_;
    std::shared_ptr<DeadlineTimer> timer_;  // guarded by mutex_; none once cancelled
    DeadlineTimer::Key key_{};              // guarded by mutex_
};

}  // namespace velmora::server::proxy
