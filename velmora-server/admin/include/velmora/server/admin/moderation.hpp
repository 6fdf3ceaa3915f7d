// The moderation routes: kick, ban, pardon, ban-ip, pardon-ip, op, deop and the whitelist.
// Each request names one player or address; the one console command the game offers for it
// runs in the running game, and the answer tells whether the list concerned changed, with the
// console's lines. While the game is stopped, op, deop and the whitelist commands edit the
// list files instead.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/server/admin/offline_lists.hpp"
#include "velmora/server/admin/running_game.hpp"
#include "velmora/server/server_state.hpp"

namespace velmora::server::admin {

enum class ModerationAction : std::uint8_t {
    kick,
    ban,
    pardon,
    ban_ip,
    pardon_ip,
    op,
    deop,
    whitelist_add,
    whitelist_remove,
    whitelist_switch,
};

inline constexpr std::size_t max_reason_characters = 256;

// The player name of the body's "name", or the 400 message.
[[nodiscard]] std::expected<std::string, std::string> body_player_name(const nlohmann::json& body);
// "" or " <trimmed reason>" from the body's "reason", or the 400 message.
[[nodiscard]] std::expected<std::string, std::string> body_reason(const nlohmann::json& body);

// The console command for the body, or the 400 refusal.
[[nodiscard]] std::expected<std::string, Refusal> moderation_command(ModerationAction action,
                                                                     const nlohmann::json& body);

// Held by every moderation request from its first reading to its answer, the list-file
// edits of a stopped game included, so two requests never interleave.
[[nodiscard]] std::mutex& moderation_lock();

struct ModerationOptions {
    OfflineEditOptions offline;
};

// {"changed", "output"}, or a 400 or 409 refusal.
[[nodiscard]] Answer moderate(ServerState& state, const GameConnector& connect,
                              ModerationAction action, std::string_view body,
                              const ModerationOptions& options = {});

}  // namespace velmora::server::admin
