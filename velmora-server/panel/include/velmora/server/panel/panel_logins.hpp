// The panel's sign-in state: one-time login codes, the signed-in browsers' session tokens and
// the times of recent wrong codes. It lives as long as the server process, so a restart signs
// every browser out and voids every unused link. Each operation takes the object's own lock
// for its whole run and nothing else, so link requests from the control API and sign-ins
// through the panel never interleave.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/core/error.hpp"
#include "velmora/platform/clock.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/server/http/http_exchange.hpp"
#include "velmora/server/http/secrets.hpp"

namespace velmora::server::panel {

inline constexpr std::chrono::seconds code_lifetime{600};
inline constexpr std::chrono::seconds failure_window{60};
// Wrong codes within the window answered 403; past them the answer is 429.
inline constexpr std::size_t failure_limit = 10;
inline constexpr std::size_t session_limit = 32;
// Links nobody opened: a script asking for links in a loop must not grow the list without
// end, so past this the oldest unused code is voided.
inline constexpr std::size_t pending_code_limit = 32;

inline constexpr std::string_view expired_link_text =
    "This login link was used already or has expired. Run `velmora-server panel` for a new one.";
inline constexpr std::string_view too_many_failures_text =
    "Too many failed logins: wait a minute, then open a new link.";

// A new secret text (codes and session tokens).
using TokenSource = std::function<std::expected<std::string, core::Error>()>;
// This computer's outward IP for a panel bound to the unspecified address of that family
// (the port is not used); none when there is no route.
using OutwardIp = std::function<std::optional<platform::SocketAddress>(bool ipv6)>;

// Asks the routing table with a connected UDP socket, which sends nothing.
[[nodiscard]] std::optional<platform::SocketAddress> probe_outward_ip(bool ipv6);

// "http://{address}/login?code={code}"; an unspecified IP is replaced by the outward one, or
// by loopback without a route.
[[nodiscard]] std::string login_link(const platform::SocketAddress& address, std::string_view code,
                                     const OutwardIp& outward);

class PanelLogins {
  public:
    explicit PanelLogins(platform::Clock& clock, TokenSource tokens = {}, OutwardIp outward = {});

    // From then on links can be made; set when the panel listens.
    void set_address(const platform::SocketAddress& address);

    // A new link, or none while the panel does not listen.
    [[nodiscard]] std::expected<std::optional<std::string>, core::Error> new_login_link();

    // A new session token for a pending code (which is used up), or the refusal page.
    [[nodiscard]] std::expected<std::string, http::HttpResponse> redeem_code(std::string_view code);

    // Ends the session named by the request's cookie, if any.
    void logout(const http::HttpRequest& request);

    [[nodiscard]] bool is_signed_in(std::string_view token);

    [[nodiscard]] std::size_t pending_codes();
    [[nodiscard]] std::size_t sessions();

  private:
    void drop_old_codes(platform::Clock::time_point now);  // mutex_ held

    platform::Clock& clock_;
    TokenSource tokens_;
    OutwardIp outward_;
    std::mutex mutex_;
    // Codes and sessions are kept as their digests: a check hashes the presented text once.
    std::deque<std::pair<http::SecretDigest, platform::Clock::time_point>> pending_;  // mutex_
    std::deque<http::SecretDigest> sessions_;                                         // mutex_
    std::deque<platform::Clock::time_point> failures_;                                // mutex_
    std::optional<platform::SocketAddress> address_;                                  // mutex_
};

}  // namespace velmora::server::panel
