// Admitting RCON connections within the total and per-address limits.
#include "velmora/server/rcon/rcon_slots.hpp"

namespace velmora::server::rcon {

// Counts connections in total and per address. try_take raises both counts and wraps them in an
// RconSlot, whose destructor lowers them again through release; a moved-from slot gives nothing
// back.
RconSlot::~RconSlot() {
    if (slots_ != nullptr) slots_->release(address_);
}

std::optional<RconSlot> RconSlots::try_take(const std::string& address) {
    std::lock_guard lock(mutex_);
    auto [at, added] = per_address_open_.try_emplace(address, 0);
    if (at->second < per_address_) {
        // fetch_add returns the old count: with a total of 16, an old value of 15 is admitted and
        // 16 is undone below.
        if (open_.fetch_add(1) < total_) {
            ++at->second;
            return RconSlot(*this, address);
        }
        open_.fetch_sub(1);
    }
    // Removes the zero entry try_emplace may have just added.
    if (at->second == 0) per_address_open_.erase(at);
    return std::nullopt;
}

void RconSlots::release(const std::string& address) {
    open_.fetch_sub(1);
    std::lock_guard lock(mutex_);
    if (auto at = per_address_open_.find(address);
        at != per_address_open_.end() && --at->second <= 0)
        per_address_open_.erase(at);
}

}  // namespace velmora::server::rcon
