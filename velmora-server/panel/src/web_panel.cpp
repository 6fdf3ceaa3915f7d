// Serving the web panel: the checks every request passes, the built-in files, signing in and
// out, and the forwarding of API calls.
#include "velmora/server/panel/web_panel.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "velmora/server/api/event_fan_out.hpp"
#include "velmora/server/api/host_rule.hpp"
#include "velmora/server/api/query.hpp"
#include "velmora/server/panel/panel_files.hpp"
#include "velmora/server/panel/session_cookie.hpp"

namespace velmora::server::panel {
namespace {

// Takes each request through a fixed chain: `answer` checks the Host, then the X-Velmora header
// for methods other than GET, then serves a built-in file, signs in or out, or hands over to
// `forward`, which demands a session before the API routes run. `handle_panel_request` wraps that
// chain and adds the security headers to whatever came back. `start_panel` binds the port, builds
// the shared context the handler reads and only then lets links be made. Dropping the `WebPanel`
// handle ends it all.
constexpr std::string_view api_prefix = "/api/v1/";
// A browser deletes the cookie only if name and path match the ones `sign_in` set, so the two
// strings must change together.
constexpr std::string_view clearing_cookie =
    "velmora_panel=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0";

http::HttpResponse static_response(std::string_view content_type, std::string_view bytes) {
    http::HttpResponse response;
    response.content_type = std::string(content_type);
    response.body = std::string(bytes);
    return response;
}

// Fonts and the icon go out straight from the program's memory, and may be kept a day: the
// page, script and style sheet are never stored, so a new build's page always fetches them.
http::HttpResponse asset_response(const PanelAsset& asset) {
    http::HttpResponse response;
    response.content_type = std::string(asset.content_type);
    response.cache_control = std::string(asset_cache_control);
    // The body is written by the callback and `response.body` stays empty, so the length has to be
    // given by hand.
    response.headers.emplace_back("Content-Length", std::to_string(asset.bytes.size()));
    // Captures the view, not a copy, so the asset bytes must outlive the response. A failed write
    // is ignored: the headers are already out and no other answer could follow.
    response.stream = [bytes = asset.bytes](http::ByteStream& out) { (void)out.write_all(bytes); };
    return response;
}

const PanelAsset* find_asset(std::string_view path) {
    const auto assets = panel_assets();
    const auto found = std::find_if(assets.begin(), assets.end(),
                                    [&](const PanelAsset& a) { return a.path == path; });
    return found == assets.end() ? nullptr : &*found;
}

// A missing `code` becomes an empty one and so counts as a wrong code in the throttle.
http::HttpResponse sign_in(const PanelContext& context, const http::HttpRequest& request) {
    const auto code = api::query_param(request.query, "code").value_or("");
    auto session = context.logins->redeem_code(code);
    if (!session) return std::move(session.error());
    http::HttpResponse response;
    // 303 makes the browser fetch `/` with GET, which leaves the page at an address without the
    // code.
    response.status = 303;
    response.content_type = "text/plain";
    response.headers.emplace_back("Location", "/");
    // Without Max-Age or Expires the cookie lasts for the browser session. HttpOnly keeps page
    // scripts from reading it, and SameSite=Strict keeps it off requests that other sites start.
    response.headers.emplace_back(
        "Set-Cookie", fmt::format("velmora_panel={}; HttpOnly; SameSite=Strict; Path=/", *session));
    return response;
}

// The order decides the answer: a path outside the API is 404 even when signed out, and an API
// path is 401 before anything about the route is revealed.
http::HttpResponse forward(const PanelContext& context, const http::HttpRequest& request) {
    if (!request.path.starts_with(api_prefix))
        return http::json_error_response(404, "no such page");
    const auto session = panel_session_cookie(request);
    if (!session || !context.logins->is_signed_in(*session))
        return http::json_error_response(401, sign_in_message);
    // Stopped here with a message of its own, so a signed-in browser can't mint links for others.
    if (request.path == "/api/v1/panel/login")
        return http::json_error_response(403, no_links_here_message);
    return api::route_api_request(context.state, request, context.services);
}

http::HttpResponse answer(const PanelContext& context, const http::HttpRequest& request) {
    // Comes before everything else, so a page reached under a foreign host name that resolves to
    // this address gets nothing, not even the built-in files.
    const auto host = http::find_header(request, "Host");
    if (!host || !api::host_allowed(*host, context.address))
        return http::json_error_response(403, "wrong Host");
    // Cross-site forms and scripts can't set this header without the panel's consent, and the
    // panel grants none, so it keeps other sites from making changes with the cookie.
    if (request.method != "GET") {
        // An absent header compares unequal to "1", so it is refused like a wrong value.
        if (http::find_header(request, "X-Velmora") != "1")
            return http::json_error_response(403, "missing the X-Velmora header");
        if (request.method == "POST" && request.path == "/logout") {
            // Needs no valid session: with an unknown or missing cookie the list stays as it is,
            // and the browser is still told to drop its cookie.
            context.logins->logout(request);
            return http::json_response({{"ok", true}})
                .with_header("Set-Cookie", std::string(clearing_cookie));
        }
    } else if (request.path == "/") {
        return static_response("text/html; charset=utf-8", panel_page());
    } else if (request.path == "/login") {
        return sign_in(context, request);
    } else if (request.path == "/panel.js") {
        return static_response("text/javascript; charset=utf-8", panel_script());
    } else if (request.path == "/panel.css") {
        return static_response("text/css; charset=utf-8", panel_style());
    } else if (const auto* asset = find_asset(request.path)) {
        return asset_response(*asset);
    }
    // Paths shorter than the 8 characters of the prefix end here, such as a POST to `/`; longer
    // ones get their prefix compared in `forward`.
    if (request.path.size() < api_prefix.size())
        return http::json_error_response(404, "no such page");
    return forward(context, request);
}

}  // namespace

http::HttpResponse handle_panel_request(const PanelContext& context,
                                        const http::HttpRequest& request) {
    auto response = answer(context, request);
    // Added after the answer is built, so refusals, streamed assets and forwarded API answers
    // carry them too.
    for (const auto& [name, value] : security_headers)
        response.headers.emplace_back(std::string(name), std::string(value));
    return response;
}

WebPanel::~WebPanel() {
    // A handle that was moved from has no server and nothing to stop.
    if (!server_) return;
    // The flag goes up before the server stops, because open event streams watch it through
    // `services.stream.stop` and need it to know they should end.
    stopping_->store(true);
    server_->stop();
}

// Any failure returns before `set_address`, so `logins` keeps reporting that the panel is off. The
// clock is used by reference and must outlive the returned handle.
std::expected<WebPanel, core::Error> start_panel(std::shared_ptr<ServerState> state,
                                                 const platform::SocketAddress& address,
                                                 std::shared_ptr<PanelLogins> logins,
                                                 PanelOptions options) {
    auto& clock = options.clock != nullptr ? *options.clock : state->clock();
    auto listener = platform::Listener::bind(address);
    if (!listener) return std::unexpected(core::Error(core::system_error_text(listener.error())));
    // The bound address, not the one asked for: with port 0 the links and the Host check
    // must name the port the system picked.
    auto bound = listener->local_address();
    if (!bound) return std::unexpected(core::Error(core::system_error_text(bound.error())));

    WebPanel panel;
    // Kept on the heap so that its address stays the same when the `WebPanel` is moved; the
    // context holds a plain pointer to it.
    panel.stopping_ = std::make_unique<std::atomic<bool>>(false);
    auto context = std::make_shared<PanelContext>();
    context->address = *bound;
    context->state = state;
    context->logins = logins;
    context->services.stream.fan_out = std::make_shared<api::EventFanOut>(state, clock);
    context->services.stream.stop = panel.stopping_.get();
    context->services.connect = std::move(options.connect);
    context->services.hot_backup = std::move(options.hot_backup);
    // The handler owns a share of the context, so the context lives as long as the server may call
    // it.
    auto server = api::HttpServer::start(
        std::move(*listener),
        [context](http::HttpRequest&& request) { return handle_panel_request(*context, request); },
        clock);
    if (!server) return std::unexpected(core::Error(core::system_error_text(server.error())));
    // From now on login links can be made.
    logins->set_address(*bound);
    panel.context_ = std::move(context);
    panel.server_ = std::move(*server);
    return panel;
}

}  // namespace velmora::server::panel
