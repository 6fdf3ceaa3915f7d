// How an API request reaches the running game: through a control connection it opens for
// itself, with every failure turned into a ready 409 answer. The connection is an interface
// so that the API does not depend on the engine's control client directly.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/server/api/http_exchange.hpp"
#include "velmora/server/state/server_state.hpp"

namespace velmora::server::api {

// One open control connection to the game, owned by the request that opened it.
class GameConnection {
  public:
    virtual ~GameConnection() = default;
    // Sends one request line and returns the game's parsed reply, or the failure's text.
    [[nodiscard]] virtual std::expected<nlohmann::json, std::string> request(
        std::string_view line) = 0;
};

// Opens a connection for a server folder, or gives the failure's text.
using GameConnector = std::function<std::expected<std::unique_ptr<GameConnection>, std::string>(
    const std::filesystem::path& server_folder)>;

// The game's connection for this request; 409 when the game isn't running or can't be reached.
[[nodiscard]] std::expected<std::unique_ptr<GameConnection>, HttpResponse> connect_running_game(
    const ServerState& state, const GameConnector& connect);

// The game's reply to "server-status" (an "error" reply included); 409 when the request fails.
[[nodiscard]] std::expected<nlohmann::json, HttpResponse> request_server_status(
    GameConnection& connection);

}  // namespace velmora::server::api
