// Answering query datagrams.
#include "velmora/server/query/query_responder.hpp"

#include <cstdlib>

#include "velmora/platform/random.hpp"
#include "velmora/platform/udp_socket.hpp"

namespace velmora::server::query {
namespace {

// Removing the IPv4 mapping gives one sender the same key in both address forms. The explicit size
// keeps zero bytes within the address in the key.
std::string sender_key(const platform::SocketAddress& sender) {
    const auto plain = platform::without_ipv4_mapping(sender);
    return {static_cast<const char*>(plain.data()), plain.size()};
}

}  // namespace

QueryResponder::QueryResponder(platform::Clock& clock, StatusSource status, TokenSource token,
                               QueryLimits limits)
    : clock_(&clock),
      status_source_(std::move(status)),
      token_source_(std::move(token)),
      limits_(limits),
      last_purge_(clock.now()) {}

void QueryResponder::purge_if_due() {
    const auto now = clock_->now();
    if (now - last_purge_ < limits_.purge_every) return;
    // The next interval counts from this call, not from when the purge fell due, so a late call
    // causes no series of purges. Senders must shake hands again afterwards.
    last_purge_ = now;
    challenges_.clear();
}

std::optional<QueryStatus> QueryResponder::current_status() {
    const auto now = clock_->now();
    if (status_cache_ && now - status_cache_->second < limits_.status_fresh)
        return status_cache_->first;
    // A failed request isn't cached: the next call asks the source again, and an expired status is
    // never returned in its place.
    auto status = status_source_();
    if (status) status_cache_.emplace(*status, now);
    return status;
}

std::optional<std::vector<std::uint8_t>> QueryResponder::answer(
    std::span<const std::uint8_t> datagram, const platform::SocketAddress& sender) {
    // A request is FE FD, then the type, then four session bytes; anything else gets no reply.
    if (datagram.size() < 3 || datagram[0] != 0xFE || datagram[1] != 0xFD) return std::nullopt;
    const auto key = sender_key(sender);
    if (datagram[2] == handshake_type) {
        SessionId session{};
        // Missing session bytes stay zero.
        for (std::size_t i = 0; i < 4 && 3 + i < datagram.size(); ++i) session[i] = datagram[3 + i];
        // A full table turns away new senders only; a known one may still replace its challenge.
        if (challenges_.size() >= limits_.max_challenges && !challenges_.contains(key))
            return std::nullopt;
        const auto token = token_source_();
        challenges_[key] = Challenge{session, token};
        return handshake_reply(session, token);
    }
    if (datagram[2] != stat_type) return std::nullopt;
    const auto known = challenges_.find(key);
    if (known == challenges_.end()) return std::nullopt;
    std::uint32_t token = 0;
    // The token comes back big-endian: 00 01 02 03 is 66051.
    if (datagram.size() >= 11)
        token = static_cast<std::uint32_t>(datagram[7]) << 24 |
                static_cast<std::uint32_t>(datagram[8]) << 16 |
                static_cast<std::uint32_t>(datagram[9]) << 8 | datagram[10];
    if (token != known->second.token) return std::nullopt;
    // Replies carry the session id stored at the handshake, not the one in this datagram.
    const auto session = known->second.session;
    // Four bytes after the token ask for the full stat; any other length gets the basic one.
    if (datagram.size() == 15) {
        const auto now = clock_->now();
        // The status used may itself be nearly a second old, so with the default limits a full
        // stat can lag by almost six seconds.
        if (!full_cache_ || now - full_cache_->second >= limits_.full_stat_fresh) {
            auto status = current_status();
            if (!status) return std::nullopt;
            full_cache_.emplace(full_stat(*status), now);
        }
        // Patching a copy keeps the cached reply free of one sender's session id.
        auto reply = full_cache_->first;
        std::copy(session.begin(), session.end(), reply.begin() + 1);
        return reply;
    }
    auto status = current_status();
    if (!status) return std::nullopt;
    return basic_stat(*status, session);
}

std::uint32_t random_challenge_token() {
    std::array<std::byte, 3> bytes{};
    // Without the operating system's generator there is no unpredictable token to give.
    if (!platform::fill_os_random(bytes)) std::abort();
    // Three bytes give at most 16777215, so the top byte of a token is zero.
    return static_cast<std::uint32_t>(bytes[0]) << 16 | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]);
}

}  // namespace velmora::server::query
