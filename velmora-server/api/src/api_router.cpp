// Routing control API requests to their handlers, and the answers for unknown ones.
#include "velmora/server/api/api_router.hpp"

#include <array>

#include "velmora/server/api/game_control_routes.hpp"
#include "velmora/server/api/query.hpp"
#include "velmora/server/api/status_report.hpp"
#include "velmora/server/api/update_route.hpp"

namespace velmora::server::api {
namespace {

struct Route {
    std::string_view method;
    std::string_view path;
};

// The paths the API answers, with their one method; the panel link is answered before
// routing and so only shows here to make other methods on it a 405.
constexpr std::array routes{
    Route{"GET", "/api/v1/status"},       Route{"GET", "/api/v1/logs"},
    Route{"GET", "/api/v1/events"},       Route{"GET", "/api/v1/metrics/prometheus"},
    Route{"POST", "/api/v1/stop"},        Route{"POST", "/api/v1/start"},
    Route{"POST", "/api/v1/restart"},     Route{"POST", "/api/v1/update"},
    Route{"POST", "/api/v1/panel/login"},
};

HttpResponse logs_route(ServerState& state, const HttpRequest& request) {
    const auto since = parse_position(query_param(request.query, "since")).value_or(0);
    LogRing::Page page;
    {
        std::lock_guard lock(state.log_ring().mutex);
        page = state.log_ring().lines_since(since);
    }
    return json_response(nlohmann::json{{"lines", std::move(page.lines)}, {"next", page.next}});
}

}  // namespace

HttpResponse route_api_request(const std::shared_ptr<ServerState>& state,
                               const HttpRequest& request,
                               const EventStreamOptions& stream_options) {
    const std::string_view method = request.method;
    const std::string_view path = request.path;
    if (method == "GET") {
        if (path == "/api/v1/status") return json_response(status_json(*state));
        if (path == "/api/v1/logs") return logs_route(*state, request);
        if (path == "/api/v1/events") return events_route(state, request, stream_options);
        if (path == "/api/v1/metrics/prometheus") return prometheus_text(*state);
    }
    if (method == "POST") {
        if (path == "/api/v1/update") return update_route(*state, request);
        if (auto answer = game_control_route(*state, path)) return std::move(*answer);
    }
    for (const auto& route : routes)
        if (route.path == path) return json_error_response(405, "wrong method");
    return json_error_response(404, "no such endpoint");
}

}  // namespace velmora::server::api
