// The control API's routes: one table that documents every route and carries the function
// that answers it. A request whose method and path match a row is answered by that row;
// another method on a known path is 405 "wrong method", anything else 404 "no such endpoint".
// The web panel routes through the same table.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/core/error.hpp"
#include "velmora/server/admin/running_game.hpp"
#include "velmora/server/api/event_stream.hpp"
#include "velmora/server/http/http_exchange.hpp"
#include "velmora/server/server_state.hpp"

namespace velmora::server::api {

// A backup of the running server under a file name; the created archive's path.
using HotBackup = std::function<std::expected<std::filesystem::path, core::Error>(
    ServerState& state, const std::string& file_name)>;

// What the routes need of the process that serves them.
struct RouteServices {
    EventStreamOptions stream;
    // How routes reach the running game; the engine's control endpoint when empty.
    admin::GameConnector connect;
    // The supervisor's hot backup; without it POST /api/v1/backups is refused with 409.
    HotBackup hot_backup;
    // A panel login link. Only the API's own door offers one: without it (the panel's
    // door) the route answers like any other method on a known path.
    std::function<http::HttpResponse()> panel_login;
};

struct RouteCall;
using RouteHandler = http::HttpResponse (*)(const RouteCall& call);

// One route: its documentation and the function that answers it.
struct ApiRoute {
    std::string_view method;
    std::string_view path;
    std::string_view parameters;  // empty where the route takes none
    std::string_view response;
    std::string_view summary;
    RouteHandler handler;
};

extern const std::array<ApiRoute, 32> api_routes;

// Always one response; never touches the connection.
[[nodiscard]] http::HttpResponse route_api_request(const std::shared_ptr<ServerState>& state,
                                                   const http::HttpRequest& request,
                                                   const RouteServices& services = {});

// The body's "line" when it is one non-blank line of text.
[[nodiscard]] std::optional<std::string> command_line_from_body(std::string_view body);

// The .txt files of crash-reports/ (plain files only) with their sizes, newest name first.
[[nodiscard]] std::vector<std::pair<std::string, std::uint64_t>> list_crash_reports(
    const std::filesystem::path& server_folder);

// [{"bytes", "name"}, ...].
[[nodiscard]] nlohmann::json file_infos_json(
    const std::vector<std::pair<std::string, std::uint64_t>>& files);

}  // namespace velmora::server::api
