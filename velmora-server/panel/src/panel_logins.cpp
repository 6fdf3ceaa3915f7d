// Login codes, sessions and the wrong-code throttle of the web panel.
#include "velmora/server/panel/panel_logins.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velmora/core/try.hpp"
#include "velmora/platform/udp_socket.hpp"
#include "velmora/server/http/secrets.hpp"
#include "velmora/server/panel/message_page.hpp"
#include "velmora/server/panel/session_cookie.hpp"

namespace velmora::server::panel {
namespace {

// Trades one-time codes for browser sessions, with all state behind one mutex: pending codes with
// the time they were made, session tokens, and the times of recent wrong codes. A link can be made
// only after `set_address`; its code then goes through `redeem_code`, which swaps it for a session
// token that `is_signed_in` accepts until `logout` or until newer sessions push it out. Codes and
// tokens are kept as digests only, so the plain text exists just in what is handed out. Old
// entries are swept when a link is made or a code is redeemed, not by a timer.
bool is_unspecified(const platform::SocketAddress& address) {
    const auto bytes = address.address_bytes();
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

std::optional<platform::SocketAddress> probe_outward_ip(bool ipv6) {
    // Documentation addresses: connecting a UDP socket only picks the route's source address.
    const auto any = platform::SocketAddress::from_literal(ipv6 ? "::" : "0.0.0.0", 0);
    const auto probe = platform::SocketAddress::from_literal(ipv6 ? "2001:db8::1" : "192.0.2.1", 9);
    if (!any || !probe) return std::nullopt;
    auto socket = platform::UdpSocket::bind(*any);
    // `connect` returns an error value, so a truthy result means failure here.
    if (!socket || socket->connect(*probe)) return std::nullopt;
    auto local = socket->local_address();
    // An all-zero source address names no host, so it counts as no answer.
    if (!local || is_unspecified(*local)) return std::nullopt;
    return *local;
}

std::string login_link(const platform::SocketAddress& address, std::string_view code,
                       const OutwardIp& outward) {
    auto shown = address;
    if (is_unspecified(address)) {
        const bool ipv6 = address.is_ipv6();
        auto found = outward ? outward(ipv6) : probe_outward_ip(ipv6);
        // A supplied `outward` may also answer with the unspecified address; dropping it here
        // leads to the loopback fallback.
        if (found && is_unspecified(*found)) found.reset();
        const auto ip = found ? platform::ip_text(*found) : std::string(ipv6 ? "::1" : "127.0.0.1");
        // The port comes from the listening address, since the one in the outward answer has
        // nothing to do with the panel.
        shown = platform::SocketAddress::from_literal(ip, address.port()).value_or(address);
    }
    return fmt::format("http://{}/login?code={}", shown.to_string(), code);
}

// An empty `tokens` is replaced here by the real random source, while an empty `outward` is kept
// and resolved by `login_link` at each call.
PanelLogins::PanelLogins(platform::Clock& clock, TokenSource tokens, OutwardIp outward)
    : clock_(clock),
      tokens_(tokens ? std::move(tokens) : TokenSource(http::new_random_token)),
      outward_(std::move(outward)) {}

void PanelLogins::set_address(const platform::SocketAddress& address) {
    std::lock_guard lock(mutex_);
    address_ = address;
}

// The caller must hold `mutex_`. A code is gone as soon as its age equals `code_lifetime`, not one
// tick later.
void PanelLogins::drop_old_codes(platform::Clock::time_point now) {
    std::erase_if(pending_, [&](const auto& entry) { return now - entry.second >= code_lifetime; });
}

// Has three outcomes: an error when no token could be made, an empty optional while no address is
// set, or the link.
std::expected<std::optional<std::string>, core::Error> PanelLogins::new_login_link() {
    std::lock_guard lock(mutex_);
    if (!address_) return std::nullopt;
    const auto now = clock_.now();
    drop_old_codes(now);
    // The token is made before room is cleared for it, so a failing source doesn't cost an older
    // code its place.
    VELMORA_TRY_ASSIGN(auto code, tokens_());
    while (pending_.size() >= pending_code_limit) pending_.pop_front();
    pending_.emplace_back(http::secret_digest(code), now);
    return login_link(*address_, code, outward_);
}

// Both lists are swept first so that the match and the throttle see current entries only. The
// match is tried before the throttle, so a right code signs in even while wrong ones are being
// answered with 429.
std::expected<std::string, http::HttpResponse> PanelLogins::redeem_code(std::string_view code) {
    std::lock_guard lock(mutex_);
    const auto now = clock_.now();
    std::erase_if(failures_, [&](auto at) { return now - at >= failure_window; });
    drop_old_codes(now);
    // Every pending code is compared, so the time taken does not tell which one came close.
    const auto presented = http::secret_digest(code);
    auto match = pending_.end();
    // `digests_equal` stands left of the `&&` so that it still runs after a match was found;
    // swapping the operands would skip the later comparisons.
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
        if (http::digests_equal(presented, it->first) && match == pending_.end()) match = it;
    if (match != pending_.end()) {
        auto token = tokens_();
        // The code stays usable when no session could be made for it.
        if (!token) return std::unexpected(panel_message_page(409, token.error().message));
        pending_.erase(match);
        // Making room before the push keeps the list at `session_limit` or below, and the front is
        // the oldest session.
        if (sessions_.size() >= session_limit) sessions_.pop_front();
        sessions_.push_back(http::secret_digest(*token));
        return *token;
    }
    // An attempt refused here is not recorded, so repeated tries don't lengthen the wait: a slot
    // frees up once the oldest recorded failure leaves the window.
    if (failures_.size() >= failure_limit)
        return std::unexpected(panel_message_page(429, too_many_failures_text));
    failures_.push_back(now);
    return std::unexpected(panel_message_page(403, expired_link_text));
}

void PanelLogins::logout(const http::HttpRequest& request) {
    const auto token = panel_session_cookie(request);
    if (!token) return;
    std::lock_guard lock(mutex_);
    const auto presented = http::secret_digest(*token);
    std::erase_if(sessions_, [&](const auto& s) { return http::digests_equal(presented, s); });
}

// Sessions carry no time, so age alone doesn't end one here.
bool PanelLogins::is_signed_in(std::string_view token) {
    std::lock_guard lock(mutex_);
    const auto presented = http::secret_digest(token);
    return std::any_of(sessions_.begin(), sessions_.end(),
                       [&](const auto& s) { return http::digests_equal(presented, s); });
}

// Counts expired codes too until the next link or redeem sweeps them.
std::size_t PanelLogins::pending_codes() {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

std::size_t PanelLogins::sessions() {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

}  // namespace velmora::server::panel
