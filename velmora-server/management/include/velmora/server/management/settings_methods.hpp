// The game-backed server settings: a get or set goes to the game as one "management" request,
// and a set the game took is also written into server.toml for the next start. A set is
// first tried against the settings rules on a copy of server.toml, so a value the file would
// refuse never reaches the game and the two can't drift apart.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/server/management/rpc_error.hpp"
#include "velmora/server/server_state.hpp"

namespace velmora::server::management {

struct GameSetting {
    std::string_view name;  // "max_players" in "serversettings/max_players/set"
    // Where a set is stored in server.toml; none for autosave, which lives only in the game.
    std::optional<std::string_view> section;
    std::string_view key;
};

// The nineteen settings the game holds (the heartbeat interval is the server's own).
[[nodiscard]] std::span<const GameSetting> game_settings();

// Detail of the error when the game took a value but server.toml could not be changed.
inline constexpr std::string_view applied_not_saved =
    "the game took the value, but it was not saved: ";

// A get when `value` is none, else a set of the value the dispatcher checked.
[[nodiscard]] std::expected<nlohmann::json, RpcError> setting_method(
    ServerState& state, std::uint32_t connection, const GameSetting& setting,
    const std::optional<nlohmann::json>& value);

}  // namespace velmora::server::management
