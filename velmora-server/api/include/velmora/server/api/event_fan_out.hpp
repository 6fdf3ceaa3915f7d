// One mirror of the event log for all the event streams of a listener. While a stream follows,
// a thread follows the log, formats each event's server-sent block once and keeps the last
// 2000 blocks; the streams wait on the mirror and take shared blocks from it. So 64 followers
// cost the pushers one reader's worth of locking and copying, not 64, and none costs nothing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmora/platform/clock.hpp"
#include "velmora/server/server_state.hpp"

namespace velmora::server::api {

class EventFanOut {
  public:
    struct Block {
        std::uint64_t id = 0;
        std::string type;
        std::shared_ptr<const std::string> text;  // the whole "id/event/data" block
    };
    struct Batch {
        std::uint64_t next = 0;  // the mirror's last id
        std::vector<std::shared_ptr<const std::string>> blocks;
    };
    using TypeWanted = std::function<bool(std::string_view type)>;

    // Starts following `state`'s event log with every event it holds.
    EventFanOut(std::shared_ptr<ServerState> state, platform::Clock& clock);
    ~EventFanOut();
    EventFanOut(const EventFanOut&) = delete;
    EventFanOut& operator=(const EventFanOut&) = delete;

    [[nodiscard]] platform::Clock& clock() const { return clock_; }

    // Held by each stream while it follows: the mirror reads the log only while one exists,
    // and catches up on what the log still holds when the first one comes.
    class Following {
      public:
        explicit Following(EventFanOut& fan_out);
        ~Following();
        Following(const Following&) = delete;
        Following& operator=(const Following&) = delete;

      private:
        EventFanOut& fan_out_;
    };

    // Waits until `wake` for blocks after `since` when there are none yet, then gives the
    // ones `wanted` lets through (all when it is empty) and the new position. `since` is at
    // most the log's last id; when the mirror lags behind it, it waits for the mirror.
    [[nodiscard]] Batch wait_after(std::uint64_t since, platform::Clock::time_point wake,
                                   const TypeWanted& wanted);

  private:
    void follow();

    const std::shared_ptr<ServerState> state_;
    platform::Clock& clock_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> followers_{0};

    std::mutex mutex_;
    std::condition_variable changed_;  // notified after every batch the mirror takes in
    // Cuts the mirror's pauses short: at the end, and when the first stream comes.
    std::condition_variable woken_;
    std::deque<Block> blocks_;   // guarded by mutex_; ids last_id_ - size + 1 ... last_id_
    std::uint64_t last_id_ = 0;  // guarded by mutex_

    std::thread thread_;
};

}  // namespace velmora::server::api
