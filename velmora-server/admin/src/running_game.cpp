// Opens the game's control connection for one request and asks it for its status.
#include "velmora/server/admin/running_game.hpp"

#include "velmora/server/engine_control.hpp"

namespace velmora::server::admin {
namespace {

// Turns the control connection's failures into plain strings behind GameConnection, and those
// strings into 409 refusals. connect_running_game checks the phase first, so a game that isn't
// running is refused without calling the connector; request_server_status then uses the connection
// it hands back. The connector is an argument, so a scripted game can stand in for
// engine_connector().
class EngineConnection final : public GameConnection {
  public:
    explicit EngineConnection(EngineControl control) : control_(std::move(control)) {}
    std::expected<nlohmann::json, std::string> request(std::string_view line) override {
        auto reply = control_.request(line);
        if (!reply) return std::unexpected(std::move(reply.error().message));
        return std::move(*reply);
    }

  private:
    EngineControl control_;
};

}  // namespace

GameConnector engine_connector() {
    return [](const std::filesystem::path& folder)
               -> std::expected<std::unique_ptr<GameConnection>, std::string> {
        auto control = EngineControl::connect(folder);
        if (!control) return std::unexpected(std::move(control.error().message));
        return std::make_unique<EngineConnection>(std::move(*control));
    };
}

Refusal no_answer(std::string_view why) {
    return Refusal{409, std::string("the game didn't answer: ").append(why)};
}

std::expected<std::unique_ptr<GameConnection>, Refusal> connect_running_game(
    const ServerState& state, const GameConnector& connect) {
    // The phase is read under the status lock, which is not held while connecting.
    if (state.phase() != Phase::running)
        return std::unexpected(Refusal{409, "the game isn't running right now"});
    auto connection = connect(state.folder());
    if (!connection) return std::unexpected(no_answer(connection.error()));
    // A connector can succeed and still hand over a null pointer. It is refused here, so a caller
    // may dereference a successful result without checking it again.
    if (!*connection) return std::unexpected(no_answer("no connection"));
    return std::move(*connection);
}

Answer request_server_status(GameConnection& connection) {
    // Only a failed request becomes a refusal; the content of a reply isn't looked at.
    auto reply = connection.request("server-status");
    if (!reply) return std::unexpected(no_answer(reply.error()));
    return std::move(*reply);
}

}  // namespace velmora::server::admin
