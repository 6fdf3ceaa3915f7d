// The front door's reused worker threads: a finished worker takes the next job, what a job
// held goes before its worker waits, the busy ones are capped and the waiting ones too.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "velmora/server/proxy/client_workers.hpp"

namespace velmora::server::proxy {
namespace {

template <typename F>
void wait_until(F done) {
    while (!done()) std::this_thread::yield();
}

// Jobs that block until opened.
class Gate {
  public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void wait_for_waiting(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ >= n; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;  // guarded by mutex_
    int waiting_ = 0;    // guarded by mutex_
};

TEST(ClientWorkers, AFinishedWorkerTakesTheNextJobAndLetsGoOfWhatTheLastOneHeld) {
    ClientWorkers workers(4, 2);
    auto held = std::make_shared<int>(1);
    const std::weak_ptr<int> watch = held;
    std::thread::id first;
    ASSERT_TRUE(
        workers.run([&first, held = std::move(held)] { first = std::this_thread::get_id(); }));
    wait_until([&] { return workers.idle() == 1; });
    EXPECT_TRUE(watch.expired()) << "a waiting worker still holds its last job's connection";

    std::atomic<std::thread::id> second{};
    ASSERT_TRUE(workers.run([&] { second = std::this_thread::get_id(); }));
    wait_until([&] { return second.load() != std::thread::id{} && workers.idle() == 1; });
    EXPECT_EQ(second.load(), first);
    EXPECT_EQ(workers.workers(), 1U);
}

TEST(ClientWorkers, PastTheCapAJobIsRefusedUnrunAndTheWaitingAreFewAfterABurst) {
    ClientWorkers workers(3, 1);
    Gate gate;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(workers.run([&] { gate.pass(); }));
    gate.wait_for_waiting(3);
    bool ran = false;
    EXPECT_FALSE(workers.run([&] { ran = true; }));
    EXPECT_EQ(workers.workers(), 3U);

    gate.open();
    // One of the three waits for work; the other two have ended.
    wait_until([&] { return workers.workers() == 1 && workers.idle() == 1; });
    EXPECT_FALSE(ran);
    std::atomic<bool> later{false};
    EXPECT_TRUE(workers.run([&] { later = true; }));
    wait_until([&] { return later.load(); });
}

TEST(ClientWorkers, JobsQueuedForWaitingWorkersAllRun) {
    ClientWorkers workers(8, 8);
    Gate gate;
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(workers.run([&] { gate.pass(); }));
    gate.wait_for_waiting(8);
    gate.open();
    wait_until([&] { return workers.idle() == 8; });
    // Handed out faster than the workers wake: none is lost or run twice.
    std::atomic<int> count{0};
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(workers.run([&] { ++count; }));
    wait_until([&] { return count.load() == 8 && workers.idle() == 8; });
    EXPECT_EQ(count.load(), 8);
    EXPECT_EQ(workers.workers(), 8U);
}

}  // namespace
}  // namespace velmora::server::proxy
