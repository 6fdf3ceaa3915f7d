// Starting and stopping the control API and handling its requests.
#include "velmora/server/api/control_api.hpp"

#include <fmt/format.h>

#include "velmora/core/try.hpp"
#include "velmora/core/unicode_space.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/server/api/api_router.hpp"
#include "velmora/server/api/host_rule.hpp"
#include "velmora/server/http/secrets.hpp"
#include "velmora/server_launch/settings_validation.hpp"

namespace velmora::server::api {

// A request passes the bearer token check, then the Host check, then the router, so a caller
// without the token gets 401 whatever host or route it named. Starting binds the listener first,
// because the address it really got feeds the Host check, the public flag and the API file. One
// ApiContext is shared by the request handler and the ControlApi, and its stopping flag ends open
// event streams at shutdown.
http::HttpResponse handle_api_request(const ApiContext& context, const http::HttpRequest& request) {
    const auto authorization = http::find_header(request, "Authorization");
    constexpr std::string_view scheme = "Bearer ";
    if (!authorization || !authorization->starts_with(scheme) ||
        !http::secrets_equal(core::trim_unicode_white_space(authorization->substr(scheme.size())),
                             context.token))
        return http::json_error_response(401, wrong_token_message);
    if (!context.is_public) {
        const auto host = http::find_header(request, "Host");
        if (!host || !host_allowed(*host, context.bound))
            return http::json_error_response(403, "wrong Host");
    }
    return route_api_request(context.state, request, context.services);
}

ControlApi::~ControlApi() {
    // The listener goes before the file that names it.
    if (!server_) return;
    // Raised before stop(), which joins the workers: one that is busy with an event stream leaves
    // its loop when it next sees this flag.
    context_->stopping.store(true);
    server_->stop();
}

std::expected<ControlApi, core::Error> start_control_api(std::shared_ptr<ServerState> state,
                                                         const server_launch::Settings& settings,
                                                         ControlApiOptions options) {
    auto& clock = options.clock != nullptr ? *options.clock : state->clock();
    auto parsed = server_launch::parse_bind_address("api", settings.api.bind,
                                                    settings.api.allow_public, 8131);
    if (!parsed) return std::unexpected(core::Error(parsed.error()));
    // Port 0 lets the system pick a free port; local_address() below tells which one it was.
    const auto address = parsed->value_or(*platform::SocketAddress::from_literal("127.0.0.1", 0));

    auto listener = platform::Listener::bind(address);
    if (!listener)
        return std::unexpected(core::Error(
            fmt::format("control API: {} on {} (change api.bind in server.toml)",
                        core::system_error_text(listener.error()), address.to_string())));
    VELMORA_TRY_ASSIGN(const auto bound, listener->local_address());

    auto context = std::make_shared<ApiContext>();
    // Trimmed just as the header's token is on each request, so white space around the configured
    // one causes no mismatch. If nothing is left, a random token takes its place.
    context->token = std::string(core::trim_unicode_white_space(settings.api.token));
    if (context->token.empty()) {
        VELMORA_TRY_ASSIGN(context->token, http::new_random_token());
    }
    context->bound = bound;
    context->state = state;
    context->is_public = !is_local_address(bound);
    context->services.stream.fan_out = std::make_shared<EventFanOut>(state, clock);
    // This points into the context itself. The handler holds the context by shared_ptr, which
    // keeps the flag alive while a worker still runs a stream.
    context->services.stream.stop = &context->stopping;
    context->services.connect = std::move(options.connect);
    context->services.hot_backup = std::move(options.hot_backup);
    context->services.panel_login = options.panel_login ? std::move(options.panel_login) : [] {
        return http::json_error_response(409, panel_off_message);
    };
    if (context->is_public)
        state->log(
            "WARN",
            fmt::format("The control API listens on {}, beyond this computer and the tailnet "
                        "(api.allow_public): only its token guards the server",
                        bound.to_string()));

    // Written once the real port is known and before the server accepts connections; a failure
    // here fails the whole start.
    VELMORA_TRY_ASSIGN(
        auto file, write_api_file(state->folder(), bound, platform::process_id(), context->token));

    auto handler = [context](http::HttpRequest&& request) {
        return handle_api_request(*context, request);
    };
    VELMORA_TRY_ASSIGN(auto server,
                       HttpServer::start(std::move(*listener), std::move(handler), clock));

    ControlApi api;
    api.context_ = std::move(context);
    api.server_ = std::move(server);
    api.file_ = std::move(file);
    return api;
}

std::expected<ControlApi, core::Error> start_control_api(std::shared_ptr<ServerState> state,
                                                         ControlApiOptions options) {
    VELMORA_TRY_ASSIGN(auto settings, server_launch::Settings::load(state->folder()));
    return start_control_api(std::move(state), settings, std::move(options));
}

}  // namespace velmora::server::api
