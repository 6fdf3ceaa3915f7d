// The control API: the server's HTTP front door for the command line, the MCP bridge and
// scripts. `run` starts it once, after the instance lock and the shared state, and keeps the
// returned handle until it ends; dropping the handle stops the listener, ends open
// connections and event streams, and removes `.velmora/api.json`.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "velmora/core/error.hpp"
#include "velmora/platform/clock.hpp"
#include "velmora/server/api/api_file.hpp"
#include "velmora/server/api/api_router.hpp"
#include "velmora/server/api/event_stream.hpp"
#include "velmora/server/api/http_server.hpp"
#include "velmora/server/server_state.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server::api {

inline constexpr std::string_view wrong_token_message =
    "missing or wrong token (see .velmora/api.json)";
inline constexpr std::string_view panel_off_message =
    "the panel is off: set [panel] bind in server.toml and restart";

// What every connection of the API shares.
struct ApiContext {
    std::string token;
    platform::SocketAddress bound;
    std::shared_ptr<ServerState> state;
    bool is_public = false;  // beyond this computer and the tailnet: Host is not checked
    RouteServices services;
    std::atomic<bool> stopping{false};  // ends event streams when the API stops
};

// The token check, the Host check and the routing of one request that was read whole.
[[nodiscard]] http::HttpResponse handle_api_request(const ApiContext& context,
                                                    const http::HttpRequest& request);

struct ControlApiOptions {
    platform::Clock* clock = nullptr;  // the state's clock when null
    admin::GameConnector connect;      // the engine's control endpoint when empty
    HotBackup hot_backup;              // `run` hands in the supervisor's
    // A panel login link; without one the route answers that the panel is off.
    std::function<http::HttpResponse()> panel_login;
};

class ControlApi {
  public:
    ControlApi(ControlApi&&) noexcept = default;
    ControlApi& operator=(ControlApi&&) noexcept = default;
    ~ControlApi();

    [[nodiscard]] const platform::SocketAddress& address() const { return context_->bound; }
    [[nodiscard]] const std::string& token() const { return context_->token; }
    [[nodiscard]] const std::filesystem::path& api_file() const { return file_.path(); }
    [[nodiscard]] int open_connections() const { return server_->open_connections(); }

  private:
    friend std::expected<ControlApi, core::Error> start_control_api(std::shared_ptr<ServerState>,
                                                                    const server_launch::Settings&,
                                                                    ControlApiOptions);
    ControlApi() = default;

    std::shared_ptr<ApiContext> context_;
    std::unique_ptr<HttpServer> server_;
    ApiFileGuard file_;
};

// Binds `[api] bind` (127.0.0.1 on a free port when empty), settles the token (`[api] token`
// or a new random one), writes `.velmora/api.json` and starts serving.
[[nodiscard]] std::expected<ControlApi, core::Error> start_control_api(
    std::shared_ptr<ServerState> state, const server_launch::Settings& settings,
    ControlApiOptions options = {});
// The same with the settings of the state's folder, as `run` starts it.
[[nodiscard]] std::expected<ControlApi, core::Error> start_control_api(
    std::shared_ptr<ServerState> state, ControlApiOptions options = {});

}  // namespace velmora::server::api
