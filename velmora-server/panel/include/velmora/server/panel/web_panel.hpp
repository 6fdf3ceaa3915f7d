// The web panel: a browser door to the control API's routes on a port of its own. It serves
// the built-in page and its files, turns a login link into a session cookie, and forwards the
// page's API calls with the cookie standing in for the bearer token. Every answer it builds
// carries the same security headers; only the reader's refusals of unreadable requests go out
// without them.
#pragma once

#include <array>
#include <atomic>
#include <expected>
#include <memory>
#include <string_view>
#include <utility>

#include "velmora/core/error.hpp"
#include "velmora/platform/clock.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/server/api/api_router.hpp"
#include "velmora/server/api/http_server.hpp"
#include "velmora/server/http/http_exchange.hpp"
#include "velmora/server/panel/panel_logins.hpp"
#include "velmora/server/server_state.hpp"

namespace velmora::server::panel {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> security_headers{{
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src "
     "'self'; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
}};

inline constexpr std::string_view asset_cache_control = "public, max-age=86400";
inline constexpr std::string_view sign_in_message =
    "sign in with a link from `velmora-server panel` on the server";
inline constexpr std::string_view no_links_here_message =
    "login links come from `velmora-server panel` only";

struct PanelContext {
    platform::SocketAddress address;  // the listening address, with the port it was given
    std::shared_ptr<ServerState> state;
    std::shared_ptr<PanelLogins> logins;
    api::RouteServices services;  // without panel_login: a session never makes links
};

// One request that was read whole: the Host and X-Velmora checks, the built-in files, the
// sign-in and sign-out, and the forwarding to the routes.
[[nodiscard]] http::HttpResponse handle_panel_request(const PanelContext& context,
                                                      const http::HttpRequest& request);

struct PanelOptions {
    platform::Clock* clock = nullptr;  // the state's clock when null
    admin::GameConnector connect;      // the engine's control endpoint when empty
    api::HotBackup hot_backup;
};

class WebPanel {
  public:
    WebPanel(WebPanel&&) noexcept = default;
    WebPanel& operator=(WebPanel&&) noexcept = default;
    ~WebPanel();

    [[nodiscard]] const platform::SocketAddress& address() const { return context_->address; }

  private:
    friend std::expected<WebPanel, core::Error> start_panel(std::shared_ptr<ServerState>,
                                                            const platform::SocketAddress&,
                                                            std::shared_ptr<PanelLogins>,
                                                            PanelOptions);
    WebPanel() = default;

    std::shared_ptr<PanelContext> context_;
    std::unique_ptr<std::atomic<bool>> stopping_;
    std::unique_ptr<api::HttpServer> server_;  // stops before the context goes
};

// Listens on `address` and serves until the handle is dropped. A port of 0 takes a free one,
// and the links and the Host check then name the port actually bound.
[[nodiscard]] std::expected<WebPanel, core::Error> start_panel(
    std::shared_ptr<ServerState> state, const platform::SocketAddress& address,
    std::shared_ptr<PanelLogins> logins, PanelOptions options = {});

}  // namespace velmora::server::panel
