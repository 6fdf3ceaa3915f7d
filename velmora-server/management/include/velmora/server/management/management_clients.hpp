// The registry of upgraded management connections that notifications and the heartbeat go
// through. It belongs to one management service: its entries are that service's own streams.
//
// The registry's mutex is held only to copy or change the list, never together with a
// client's read_lock or a stream lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "velmora/server/management/management_stream.hpp"

namespace velmora::server::management {

struct ManagementClient {
    std::shared_ptr<ManagementStream> stream;
    // Held by the connection thread while it reads one message; nobody else takes it.
    std::mutex read_lock;
};

// The registered (upgraded) connections, in registration order.
class ManagementClients {
  public:
    void add(std::uint32_t number, std::shared_ptr<ManagementClient> client);
    void remove(std::uint32_t number);
    [[nodiscard]] std::vector<std::pair<std::uint32_t, std::shared_ptr<ManagementClient>>>
    snapshot() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::uint32_t, std::shared_ptr<ManagementClient>>> clients_;  // mutex_
};

}  // namespace velmora::server::management
