// Adding, removing and listing the upgraded management connections.
#include "velmora/server/management/management_clients.hpp"

namespace velmora::server::management {

void ManagementClients::add(std::uint32_t number, std::shared_ptr<ManagementClient> client) {
    std::lock_guard lock(mutex_);
    clients_.emplace_back(number, std::move(client));
}

// Drops every entry with this number. An unknown number is no error.
void ManagementClients::remove(std::uint32_t number) {
    std::lock_guard lock(mutex_);
    std::erase_if(clients_, [&](const auto& entry) { return entry.first == number; });
}

// Returns a copy made under the lock, so callers can walk it without blocking add or remove. The
// shared pointers keep a client alive even if it is removed meanwhile.
std::vector<std::pair<std::uint32_t, std::shared_ptr<ManagementClient>>>
ManagementClients::snapshot() const {
    std::lock_guard lock(mutex_);
    return clients_;
}

}  // namespace velmora::server::management
