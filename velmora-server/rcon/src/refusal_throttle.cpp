// The per-address back-off of refused RCON logins and the rate of their warnings.
#include "velmora/server/rcon/refusal_throttle.hpp"

#include <algorithm>

namespace velmora::server::rcon {

// Keeps one entry per address for two independent uses: refusal_delay doubles the wait for
// refusals in a row, and log_decision limits warnings per kind. Both take mutex_ before calling
// entry and use the returned reference only while they hold it, since a later call may erase it.
RefusalThrottle::Entry& RefusalThrottle::entry(const std::string& address,
                                               platform::Clock::time_point now) {
    if (entries_.size() >= limits_.max_addresses && !entries_.contains(address)) {
        // Full: drop what is stale, and when nothing is, start afresh rather than grow.
        std::erase_if(entries_, [&](const auto& item) {
            const auto& e = item.second;
            auto last = e.last_refusal;
            for (const auto& logged : e.logged)
                if (logged && (!last || *logged > *last)) last = logged;
            return !last || now - *last >= limits_.forget_after;
        });
        if (entries_.size() >= limits_.max_addresses) entries_.clear();
    }
    return entries_[address];
}

std::chrono::nanoseconds RefusalThrottle::refusal_delay(const std::string& address,
                                                        platform::Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto& e = entry(address, now);
    if (e.last_refusal && now - *e.last_refusal >= limits_.forget_after) e.refusals = 0;
    e.last_refusal = now;
    // The cap bounds the loop below to 31 rounds, even with a first delay of zero.
    e.refusals = std::min<std::uint32_t>(e.refusals + 1, 32);
    auto delay = limits_.first_delay;
    // With the default limits, refusals in a row wait 1, 2, 4, 8 and 16 seconds; the sixth reaches
    // 32 and is cut to 30.
    for (std::uint32_t i = 1; i < e.refusals && delay < limits_.longest_delay; ++i) delay *= 2;
    return std::min(delay, limits_.longest_delay);
}

RefusalThrottle::LogDecision RefusalThrottle::log_decision(Kind kind, const std::string& address,
                                                           platform::Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto& e = entry(address, now);
    const auto k = static_cast<std::size_t>(kind);
    if (e.logged[k] && now - *e.logged[k] < limits_.log_interval) {
        ++e.held_back[k];
        return {};
    }
    // The interval runs from the last written line; held-back ones don't extend it.
    e.logged[k] = now;
    const LogDecision decision{true, e.held_back[k]};
    e.held_back[k] = 0;
    return decision;
}

}  // namespace velmora::server::rcon
