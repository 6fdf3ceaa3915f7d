// How a request reaches the running game: through a control connection it opens for itself,
// with every failure turned into a ready 409 refusal. The connection is an interface so that
// tests can script the game; `engine_connector` is the real one, over the engine's control
// endpoint.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/server/server_state.hpp"

namespace velmora::server::admin {

// An answer that is not a success: the HTTP status and the error text.
struct Refusal {
    std::uint16_t status = 409;
    std::string message;
    friend bool operator==(const Refusal&, const Refusal&) = default;
};

// A JSON answer, or why there is none.
using Answer = std::expected<nlohmann::json, Refusal>;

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

// The engine's control endpoint of the folder, read time-outs on the system clock.
[[nodiscard]] GameConnector engine_connector();

// "the game didn't answer: <why>", 409.
[[nodiscard]] Refusal no_answer(std::string_view why);

// The game's connection for this request; 409 when the game isn't running or can't be reached.
[[nodiscard]] std::expected<std::unique_ptr<GameConnection>, Refusal> connect_running_game(
    const ServerState& state, const GameConnector& connect);

// The game's reply to "server-status" (an "error" reply included); 409 when the request fails.
[[nodiscard]] Answer request_server_status(GameConnection& connection);

}  // namespace velmora::server::admin
