// One thread for every login deadline of the proxy.
#include "velmora/server/proxy/deadline_timer.hpp"

#include <optional>

#include "velmora/platform/joinable_thread.hpp"

namespace velmora::server::proxy {

DeadlineTimer::~DeadlineTimer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

DeadlineTimer::Key DeadlineTimer::arm(protocol::Stream stream, platform::Clock::time_point at) {
    std::unique_lock lock(mutex_);
    const Key key{at, next_id_++};
    if (!thread_.joinable()) {
        auto started = platform::start_joinable_thread("Proxy deadline", [this] { run(); });
        if (!started) {
            // No watchdog: the connection ends now rather than run unbounded.
            lock.unlock();
            stream.shutdown();
            return key;
        }
        thread_ = std::move(*started);
    }
    // Deadlines mostly come in their own order (one length for all), so the thread is woken
    // only for one earlier than what it sleeps towards: pings cost it no wake-up of their own.
    const bool sooner = at < waiting_until_;
    streams_.emplace(key, std::move(stream));
    lock.unlock();
    if (sooner) wake_.notify_all();
    return key;
}

void DeadlineTimer::disarm(const Key& key) {
    std::optional<protocol::Stream> released;
    std::lock_guard lock(mutex_);
    if (auto found = streams_.find(key); found != streams_.end()) {
        released.emplace(std::move(found->second));
        streams_.erase(found);
    }
}

std::size_t DeadlineTimer::armed() {
    std::lock_guard lock(mutex_);
    return streams_.size();
}

void DeadlineTimer::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (streams_.empty()) {
            waiting_until_ = platform::Clock::time_point::max();
            wake_.wait(lock, [&] { return stopping_ || !streams_.empty(); });
            continue;
        }
        const auto first = streams_.begin();
        if (clock_.now() < first->first.first) {
            // Left in place when the first is disarmed: the thread then wakes for nothing
            // once, instead of at every disarm.
            if (waiting_until_ > first->first.first) waiting_until_ = first->first.first;
            clock_.wait_until(wake_, lock, waiting_until_);
            if (clock_.now() >= waiting_until_) waiting_until_ = platform::Clock::time_point::max();
            continue;
        }
        auto stream = std::move(first->second);
        streams_.erase(first);
        lock.unlock();
        stream.shutdown();
        lock.lock();
    }
}

}  // namespace velmora::server::proxy
