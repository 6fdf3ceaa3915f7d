// How `run` brings the panel up from its settings and gives the control API its login-link
// route. The panel is optional: a missing or broken `[panel]` only costs a warning.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "velmora/server/api/api_router.hpp"
#include "velmora/server/http/http_exchange.hpp"
#include "velmora/server/panel/panel_logins.hpp"
#include "velmora/server/panel/web_panel.hpp"
#include "velmora/server/server_state.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server::panel {

// POST /api/v1/panel/login on the control API: {"url": link}, or 409 while the panel is off.
[[nodiscard]] std::function<http::HttpResponse()> login_link_route(
    std::shared_ptr<PanelLogins> logins);

// Starts the panel on `[panel] bind` and logs how that went; none when the bind is empty or
// the panel could not start.
[[nodiscard]] std::optional<WebPanel> start_configured_panel(
    const std::shared_ptr<ServerState>& state, const server_launch::Settings& settings,
    std::shared_ptr<PanelLogins> logins, api::HotBackup hot_backup = {});

}  // namespace velmora::server::panel
