// Reused "Proxy client" threads: jobs go to waiting workers through one queue.
#include "velmora/server/proxy/client_workers.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "velmora/platform/detached_thread.hpp"

namespace velmora::server::proxy {

struct ClientWorkers::Shared {
    const std::size_t workers_max;
    const std::size_t idle_max;
    mutable std::mutex mutex;
    std::condition_variable work;             // with mutex: a job queued, or closed
    std::deque<std::function<void()>> queue;  // guarded by mutex; never longer than idle
    std::size_t workers = 0;                  // guarded by mutex
    std::size_t idle = 0;                     // guarded by mutex
    bool closed = false;                      // guarded by mutex

    void serve(std::function<void()> job) {
        for (;;) {
            job();
            // What the job holds (its connection, the proxy) goes before the worker waits.
            job = nullptr;
            std::unique_lock lock(mutex);
            if (closed || idle >= idle_max) {
                --workers;
                return;
            }
            ++idle;
            work.wait(lock, [&] { return closed || !queue.empty(); });
            --idle;
            if (queue.empty()) {
                --workers;
                return;
            }
            job = std::move(queue.front());
            queue.pop_front();
        }
    }
};

ClientWorkers::ClientWorkers(std::size_t workers_max, std::size_t idle_max)
    : shared_(std::make_shared<Shared>(workers_max, idle_max)) {}

ClientWorkers::~ClientWorkers() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
    }
    shared_->work.notify_all();
}

bool ClientWorkers::run(std::function<void()> job) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->closed) return false;
    // Each queued job has a waiting worker of its own that has not taken it yet.
    if (shared_->idle > shared_->queue.size()) {
        shared_->queue.push_back(std::move(job));
        lock.unlock();
        shared_->work.notify_one();
        return true;
    }
    if (shared_->workers >= shared_->workers_max) return false;
    ++shared_->workers;
    lock.unlock();
    auto started = platform::start_detached_thread(
        "Proxy client", platform::small_thread_stack,
        [shared = shared_, job = std::move(job)]() mutable { shared->serve(std::move(job)); });
    if (started) return true;
    lock.lock();
    --shared_->workers;
    return false;
}

std::size_t ClientWorkers::workers() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->workers;
}

std::size_t ClientWorkers::idle() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->idle;
}

}  // namespace velmora::server::proxy
