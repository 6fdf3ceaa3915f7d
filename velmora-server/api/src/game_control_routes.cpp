// Stop, start and restart requests from the control API.
#include "velmora/server/api/game_control_routes.hpp"

#include <nlohmann/json.hpp>

namespace velmora::server::api {

std::optional<http::HttpResponse> game_control_route(ServerState& state, std::string_view path) {
    const auto ok = [] { return http::json_response(nlohmann::json{{"ok", true}}); };
    if (path == "/api/v1/stop") {
        // The server ends too, so the game loop does not wait for a start.
        state.shutdown_requested.store(true);
        state.stop_requested.store(true);
        return ok();
    }
    if (path == "/api/v1/start") {
        if (state.phase() != Phase::stopped)
            return http::json_error_response(409, "the game isn't stopped right now");
        state.restart_requested.store(true);
        return ok();
    }
    if (path == "/api/v1/restart") {
        state.restart_requested.store(true);
        return ok();
    }
    return std::nullopt;
}

}  // namespace velmora::server::api
