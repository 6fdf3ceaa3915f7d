// The proxy's one "Proxy deadline" thread: it shuts a connection's stream down when the
// connection has not finished its login in time. A thread per connection would double what a
// server-list ping costs; one thread with the deadlines in order serves them all.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "velmora/platform/clock.hpp"
#include "velmora/protocol/connection/stream.hpp"

namespace velmora::server::proxy {

class DeadlineTimer {
  public:
    using Key = std::pair<platform::Clock::time_point, std::uint64_t>;

    explicit DeadlineTimer(platform::Clock& clock) : clock_(clock) {}
    // Stops the thread; the streams still waiting are let go unharmed.
    ~DeadlineTimer();
    DeadlineTimer(const DeadlineTimer&) = delete;
    DeadlineTimer& operator=(const DeadlineTimer&) = delete;

    // Shuts `stream` (a second handle on the connection) down at `at` unless disarmed first.
    // Starts the thread at the first use; when it cannot start, the stream is shut down now.
    [[nodiscard]] Key arm(protocol::Stream stream, platform::Clock::time_point at);
    // Lets the stream go (its handle is closed) without shutting it down.
    void disarm(const Key& key);

    // Deadlines still armed, for tests.
    [[nodiscard]] std::size_t armed();

  private:
    void run();

    platform::Clock& clock_;
    std::mutex mutex_;
    std::condition_variable wake_;             // with mutex_: a new first deadline, or stop
    std::map<Key, protocol::Stream> streams_;  // guarded by mutex_, soonest first
    std::uint64_t next_id_ = 0;                // guarded by mutex_
    // What the thread sleeps towards; max while it waits for a first deadline. Guarded by
    // mutex_.
    platform::Clock::time_point waiting_until_ = platform::Clock::time_point::max();
    bool stopping_ = false;  // guarded by mutex_
    std::thread thread_;     // started under mutex_
};

}  // namespace velmora::server::proxy
