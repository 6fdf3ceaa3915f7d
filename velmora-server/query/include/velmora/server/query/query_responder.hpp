// The query responder's rules, apart from its socket: the challenge table (at most 65,536
// senders, emptied every 30 seconds), the handshake and stat answers, and the two caches
// that keep a burst of requests to at most one engine request a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmora/platform/clock.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/server/query/query_datagrams.hpp"

namespace velmora::server::query {

struct QueryLimits {
    std::size_t max_challenges = 65536;
    std::chrono::nanoseconds purge_every = std::chrono::seconds(30);
    std::chrono::nanoseconds status_fresh = std::chrono::seconds(1);
    std::chrono::nanoseconds full_stat_fresh = std::chrono::seconds(5);
};

class QueryResponder {
  public:
    // A new status, or nothing when none can be had (the game is down or didn't answer).
    using StatusSource = std::function<std::optional<QueryStatus>()>;
    // A fresh unpredictable token from 0 to 16777215.
    using TokenSource = std::function<std::uint32_t()>;

    QueryResponder(platform::Clock& clock, StatusSource status, TokenSource token,
                   QueryLimits limits = {});

    // The reply to one datagram from `sender`, or nothing to send.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> answer(
        std::span<const std::uint8_t> datagram, const platform::SocketAddress& sender);
    // Empties the challenge table once `purge_every` has passed since the last time; called
    // after every receive and every receive time-out.
    void purge_if_due();

    [[nodiscard]] std::size_t challenges() const { return challenges_.size(); }

  private:
    struct Challenge {
        SessionId session{};
        std::uint32_t token = 0;
    };
    [[nodiscard]] std::optional<QueryStatus> current_status();

    platform::Clock* clock_;
    StatusSource status_source_;
    TokenSource token_source_;
    QueryLimits limits_;
    // Keyed by the sender's whole socket address (IPv4-mapped senders as IPv4).
    std::unordered_map<std::string, Challenge> challenges_;
    platform::Clock::time_point last_purge_;
    std::optional<std::pair<QueryStatus, platform::Clock::time_point>> status_cache_;
    std::optional<std::pair<std::vector<std::uint8_t>, platform::Clock::time_point>> full_cache_;
};

// The operating system's random source, 24 bits at a time.
[[nodiscard]] std::uint32_t random_challenge_token();

}  // namespace velmora::server::query
