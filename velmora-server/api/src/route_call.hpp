// What every route function gets: the shared state, the request and the services.
#pragma once

#include <memory>

#include "velmora/server/api/api_router.hpp"

namespace velmora::server::api {

struct RouteCall {
    const std::shared_ptr<ServerState>& state;
    const http::HttpRequest& request;
    const RouteServices& services;

    [[nodiscard]] admin::GameConnector connector() const {
        return services.connect ? services.connect : admin::engine_connector();
    }
};

// A JSON body as a value: empty or invalid text is null.
[[nodiscard]] nlohmann::json parse_body(std::string_view body);
// The member when the value is an object holding it.
[[nodiscard]] const nlohmann::json* body_member(const nlohmann::json& body, std::string_view key);
[[nodiscard]] http::HttpResponse refusal_response(const admin::Refusal& refusal);
[[nodiscard]] http::HttpResponse answer_response(const admin::Answer& answer);

// The route functions, by group.
http::HttpResponse backups_list_route(const RouteCall& call);
http::HttpResponse backup_create_route(const RouteCall& call);
http::HttpResponse backup_delete_route(const RouteCall& call);
http::HttpResponse backup_download_route(const RouteCall& call);
http::HttpResponse restore_route(const RouteCall& call);
http::HttpResponse crash_reports_route(const RouteCall& call);
http::HttpResponse crash_report_read_route(const RouteCall& call);
http::HttpResponse config_get_route(const RouteCall& call);
http::HttpResponse config_patch_route(const RouteCall& call);

}  // namespace velmora::server::api
