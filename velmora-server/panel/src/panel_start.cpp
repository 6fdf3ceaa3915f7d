// Starting the configured panel and answering the control API's link requests.
#include "velmora/server/panel/panel_start.hpp"

#include <fmt/format.h>

#include "velmora/core/unicode_space.hpp"
#include "velmora/server/api/control_api.hpp"
#include "velmora/server_launch/settings_validation.hpp"

namespace velmora::server::panel {

// Ties the optional panel to the rest of the server through one shared `PanelLogins`. The route
// can be handed out before the panel runs: it answers 409 until `start_panel` has stored an
// address there. Starting reports problems to the log and returns none, so a caller goes on
// without a panel.
std::function<http::HttpResponse()> login_link_route(std::shared_ptr<PanelLogins> logins) {
    return [logins = std::move(logins)] {
        auto link = logins->new_login_link();
        // The outer result fails when no code could be made; the inner optional is empty while no
        // address is set. The outer one must be tested first.
        if (!link) return http::json_error_response(500, link.error().message);
        if (!*link) return http::json_error_response(409, api::panel_off_message);
        return http::json_response({{"url", **link}});
    };
}

std::optional<WebPanel> start_configured_panel(const std::shared_ptr<ServerState>& state,
                                               const server_launch::Settings& settings,
                                               std::shared_ptr<PanelLogins> logins,
                                               api::HotBackup hot_backup) {
    // A blank bind turns the panel off on purpose, so nothing is logged.
    if (core::trim_unicode_white_space(settings.panel.bind).empty()) return std::nullopt;
    auto address = server_launch::parse_bind_address("panel", settings.panel.bind,
                                                     settings.panel.allow_public, 8130);
    if (!address) {
        state->log("WARN", address.error().message);
        return std::nullopt;
    }
    // Parsing can also succeed without an address, which is treated as off rather than as an
    // error.
    if (!*address) return std::nullopt;
    PanelOptions options;
    options.hot_backup = std::move(hot_backup);
    auto panel = start_panel(state, **address, std::move(logins), std::move(options));
    if (!panel) {
        state->log("WARN", fmt::format("The web panel can't listen on {}: {}",
                                       (*address)->to_string(), panel.error().message));
        return std::nullopt;
    }
    // Logs the panel's own address, because with port 0 the configured one doesn't name the real
    // port.
    state->log("INFO", fmt::format("Web panel on http://{} (`velmora-server panel` prints a login "
                                   "link)",
                                   panel->address().to_string()));
    // `WebPanel` can only be moved. The emptied handle left in `panel` has no server, so its
    // destructor does nothing.
    return std::move(*panel);
}

}  // namespace velmora::server::panel
