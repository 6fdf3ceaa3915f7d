// What one address's failed logins cost it: each refusal in a row waits twice as long before
// its connection closes, so four connections from one address can no longer guess a password
// every second; and the warnings (refusals, connections that never logged in) come at most
// once a minute per address, with a count of what was left out, so a guesser cannot flood the
// log ring.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "velmora/platform/clock.hpp"

namespace velmora::server::rcon {

struct ThrottleLimits {
    std::chrono::nanoseconds first_delay = std::chrono::seconds(1);
    std::chrono::nanoseconds longest_delay = std::chrono::seconds(30);
    // A refusal after this long without one starts the count again.
    std::chrono::nanoseconds forget_after = std::chrono::minutes(10);
    std::chrono::nanoseconds log_interval = std::chrono::minutes(1);
    std::size_t max_addresses = 4096;
};

class RefusalThrottle {
  public:
    enum class Kind { refusal, no_login };

    // Whether a line is written now, and how many of the same kind were held back since the
    // last one.
    struct LogDecision {
        bool write = false;
        std::uint32_t held_back = 0;
    };

    explicit RefusalThrottle(ThrottleLimits limits = {}) : limits_(limits) {}

    // A refused login from `address`: how long to wait before closing.
    [[nodiscard]] std::chrono::nanoseconds refusal_delay(const std::string& address,
                                                         platform::Clock::time_point now);
    [[nodiscard]] LogDecision log_decision(Kind kind, const std::string& address,
                                           platform::Clock::time_point now);

  private:
    struct Entry {
        std::uint32_t refusals = 0;
        std::optional<platform::Clock::time_point> last_refusal;
        std::optional<platform::Clock::time_point> logged[2];
        std::uint32_t held_back[2] = {0, 0};
    };
    Entry& entry(const std::string& address, platform::Clock::time_point now);

    const ThrottleLimits limits_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;  // guarded by mutex_
};

}  // namespace velmora::server::rcon
