// The front door's "Proxy client" threads. A new thread per connection costs a server-list
// ping more than the ping itself on a busy machine (a new thread waits for a free CPU, where a
// woken one is run at once), so a worker that has served its connection waits for the next
// one; a few wait, the rest of a burst's workers end with it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace velmora::server::proxy {

class ClientWorkers {
  public:
    // At most `workers_max` workers at once, of which at most `idle_max` wait for work.
    ClientWorkers(std::size_t workers_max, std::size_t idle_max);
    // The waiting workers end; the busy ones end after their job.
    ~ClientWorkers();
    ClientWorkers(const ClientWorkers&) = delete;
    ClientWorkers& operator=(const ClientWorkers&) = delete;

    // Runs `job` on a waiting worker, or on a new one. False, with `job` dropped unrun, when
    // `workers_max` are busy or no thread can be started.
    [[nodiscard]] bool run(std::function<void()> job);

    // Workers alive and workers waiting, for tests.
    [[nodiscard]] std::size_t workers() const;
    [[nodiscard]] std::size_t idle() const;

  private:
    struct Shared;  // lives as long as the pool or its last worker
    std::shared_ptr<Shared> shared_;
};

}  // namespace velmora::server::proxy
