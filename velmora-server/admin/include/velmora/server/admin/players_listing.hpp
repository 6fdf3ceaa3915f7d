// Who is online, joined with the game's four player lists and whether the whitelist is on.
// The listing never fails: what cannot be read shows as empty or null.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "velmora/server/admin/running_game.hpp"
#include "velmora/server/server_state.hpp"

namespace velmora::server::admin {

// {"created", "expires", "reason", "source"} in the list files' date form.
[[nodiscard]] nlohmann::json ban_entry_json(std::int64_t created, const std::string& source,
                                            const std::optional<std::int64_t>& expires,
                                            const std::optional<std::string>& reason);

// The listing of `folder` with the game's "server-status" reply (null: no game to ask).
[[nodiscard]] nlohmann::json players_listing(const std::filesystem::path& folder,
                                             const nlohmann::json& status_reply);

// Asks the running game (when it runs and answers) and lists.
[[nodiscard]] nlohmann::json players_json(const ServerState& state, const GameConnector& connect);

}  // namespace velmora::server::admin
