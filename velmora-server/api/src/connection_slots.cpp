// Counting one listener's open connections against its limit.
#include "velmora/server/api/connection_slots.hpp"

namespace velmora::server::api {

SlotGuard::~SlotGuard() {
    if (slots_ != nullptr) slots_->open_.fetch_sub(1);
}

std::optional<SlotGuard> ConnectionSlots::try_take() {
    int current = open_.load();
    do {
        if (current >= limit_) return std::nullopt;
    } while (!open_.compare_exchange_weak(current, current + 1));
    return SlotGuard(*this);
}

}  // namespace velmora::server::api
