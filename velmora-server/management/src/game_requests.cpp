// One request to the game per control connection.
#include "velmora/server/management/game_requests.hpp"

#include <fmt/format.h>

#include "velmora/core/try.hpp"
#include "velmora/server/engine_control.hpp"

namespace velmora::server::management {

// Sends one line to the game over a control connection opened for that request and closed on
// return. ask_game() reports failures of the connection or the request; console_request() builds
// on it and also turns a refusal inside the reply into an error. Callers of ask_game() have to
// check refusal_of() themselves.
std::expected<nlohmann::json, RpcError> ask_game(const std::filesystem::path& folder,
                                                 std::string_view line) {
    const auto unanswered = [](const ControlError& error) {
        return RpcError{internal_error, fmt::format("the game didn't answer: {}", error.message)};
    };
    auto control = EngineControl::connect(folder);
    if (!control) return std::unexpected(unanswered(control.error()));
    auto reply = control->request(line);
    if (!reply) return std::unexpected(unanswered(reply.error()));
    return std::move(*reply);
}

std::string management_line(std::uint32_t connection, const nlohmann::json& request) {
    return fmt::format("management {} {}", connection, compact_json(request));
}

// A reply counts as refused when "error" holds a string; another type there is ignored.
std::optional<std::string> refusal_of(const nlohmann::json& reply) {
    if (!reply.is_object()) return std::nullopt;
    const auto error = reply.find("error");
    if (error == reply.end() || !error->is_string()) return std::nullopt;
    return error->get<std::string>();
}

std::expected<nlohmann::json, RpcError> console_request(const std::filesystem::path& folder,
                                                        std::string_view command) {
    // The prefix marks the line as a console command: "save-all" goes out as "console save-all".
    VELMORA_TRY_ASSIGN(auto reply, ask_game(folder, fmt::format("console {}", command)));
    if (auto refused = refusal_of(reply))
        return std::unexpected(RpcError{internal_error, *refused});
    return reply;
}

}  // namespace velmora::server::management
