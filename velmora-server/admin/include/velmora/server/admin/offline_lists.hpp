// The game's list commands (op, deop, whitelist, ban, pardon, ban-ip, pardon-ip) carried out
// on the list files and server.toml while no game runs, with the replies the game's own
// commands give. Used by the moderation routes while the game is stopped and by the command
// line when no server runs in the folder.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"
#include "velmora/platform/clock.hpp"
#include "velmora/server_files/profile_lookup.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server::admin {

struct ListEditOutcome {
    std::string output;  // the reply line
    bool changed = false;
};

inline constexpr std::string_view list_usage =
    "use: op NAME, deop NAME, whitelist on|off|list, whitelist add|remove NAME, ban NAME "
    "[REASON], pardon NAME, ban-ip ADDRESS [REASON], pardon-ip ADDRESS";

using ProfileLookup =
    std::function<std::optional<server_files::ResolvedProfile>(std::string_view name, bool online)>;

struct OfflineEditOptions {
    // New bans are dated on its wall clock; the system's when null.
    platform::Clock* clock = nullptr;
    // The account look-up; the profile service's (or the offline UUID) when empty.
    ProfileLookup lookup;
};

// The profile, or the game's "That player does not exist" text for the mode.
[[nodiscard]] std::expected<server_files::ResolvedProfile, core::Error> lookup_player_or_error(
    std::string_view name, bool online, const ProfileLookup& lookup = {});

// Runs one command (`word` and its arguments) on the lists of `folder`. Never talks to the
// game; takes no lock, so callers that may run at once serialise it.
[[nodiscard]] std::expected<ListEditOutcome, core::Error> edit_user_lists_offline(
    const std::filesystem::path& folder, const server_launch::Settings& settings,
    std::string_view word, std::span<const std::string> args,
    const OfflineEditOptions& options = {});

}  // namespace velmora::server::admin
