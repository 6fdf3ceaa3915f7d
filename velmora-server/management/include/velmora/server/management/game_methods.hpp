// The methods that act on the running game as a whole: its players, kicks, status, saving,
// stopping, system messages and game rules.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "velmora/server/management/rpc_error.hpp"
#include "velmora/server/server_state.hpp"

namespace velmora::server::management {

// The game's online players as {"id", "name"} objects, in the game's order.
[[nodiscard]] std::expected<nlohmann::json, RpcError> online_players(
    const std::filesystem::path& folder);

// {"players"?, "started", "version"}; a game that does not answer counts as not started.
[[nodiscard]] nlohmann::json server_status(ServerState& state);

// The online player's name that the reference points at, none when nobody matches.
[[nodiscard]] std::expected<std::optional<std::string>, RpcError> find_online_player(
    const nlohmann::json& online, const nlohmann::json& reference);

[[nodiscard]] std::expected<nlohmann::json, RpcError> kick_players(ServerState& state,
                                                                   const nlohmann::json& kicks);
[[nodiscard]] std::expected<bool, RpcError> send_system_message(ServerState& state,
                                                                const nlohmann::json& message);
[[nodiscard]] std::expected<bool, RpcError> save_world(ServerState& state, bool flush);
// Raises the stop requests and answers at once; the supervisor does the stopping.
bool request_server_stop(ServerState& state);

// "gamerules" without a rule, "gamerules/update" with it.
[[nodiscard]] std::expected<nlohmann::json, RpcError> game_rules_method(
    ServerState& state, std::uint32_t connection, const std::optional<nlohmann::json>& rule);

}  // namespace velmora::server::management
