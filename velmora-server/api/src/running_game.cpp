// Opens the game's control connection for one API request and asks it for its status.
#include "velmora/server/api/running_game.hpp"

namespace velmora::server::api {
namespace {

HttpResponse no_answer(std::string_view why) {
    return json_error_response(409, std::string("the game didn't answer: ").append(why));
}

}  // namespace

std::expected<std::unique_ptr<GameConnection>, HttpResponse> connect_running_game(
    const ServerState& state, const GameConnector& connect) {
    // The phase is read under the status lock, which is not held while connecting.
    if (state.phase() != Phase::running)
        return std::unexpected(json_error_response(409, "the game isn't running right now"));
    auto connection = connect(state.folder());
    if (!connection) return std::unexpected(no_answer(connection.error()));
    if (!*connection) return std::unexpected(no_answer("no connection"));
    return std::move(*connection);
}

std::expected<nlohmann::json, HttpResponse> request_server_status(GameConnection& connection) {
    auto reply = connection.request("server-status");
    if (!reply) return std::unexpected(no_answer(reply.error()));
    return std::move(*reply);
}

}  // namespace velmora::server::api
