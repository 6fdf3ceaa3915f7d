// A login deadline: armed once on the shared timer, cancelled at the login's first way out.
#include "velmora/server/proxy/login_deadline.hpp"

namespace velmora::server::proxy {

void LoginDeadline::arm(std::shared_ptr<DeadlineTimer> timer, protocol::Stream stream,
                        platform::Clock::time_point at) {
    std::lock_guard lock(mutex_);
    key_ = timer->arm(std::move(stream), at);
    timer_ = std::move(timer);
}

void LoginDeadline::cancel() {
    if (!done_.exchange(true) && on_done_) on_done_();
    std::shared_ptr<DeadlineTimer> timer;
    DeadlineTimer::Key key{};
    {
        std::lock_guard lock(mutex_);
        timer = std::move(timer_);
        timer_.reset();
        key = key_;
    }
    // The watchdog's handle goes now, so a closed connection is closed for its peer too.
    if (timer) timer->disarm(key);
}

}  // namespace velmora::server::proxy
