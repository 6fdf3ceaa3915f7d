// A release switch asked for while the game ran, made at the next game start: the world is
// backed up, `current` points at the new release, and the switch stays open until the game
// session sees the game up on it; otherwise it is rolled back, world included.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/platform/clock.hpp"
#include "velmora/server/server_state.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server::supervisor {

inline constexpr std::chrono::seconds switch_limit_cap{86400};

// A switch that was made and waits for the game to come up on the new release.
struct ReleaseSwitch {
    std::string from;
    std::string to;
    std::string backup;                   // file name in backups/ of the world before the switch
    std::optional<std::string> previous;  // what `previous` named before the switch
    std::chrono::nanoseconds limit{0};
    platform::Clock::time_point deadline{};
    std::uint32_t keep = 1;
};

// Takes the pending switch request and makes it; none when there was none or it failed (the
// failure is the update's outcome, and the game starts on whatever is current).
[[nodiscard]] std::optional<ReleaseSwitch> apply_pending_switch(
    ServerState& state, const server_launch::Settings& settings);

// The pending restore, then the pending switch.
[[nodiscard]] std::optional<ReleaseSwitch> apply_pending_restore_or_switch(
    ServerState& state, const server_launch::Settings& settings);

// The game came up on the new release: the update is done, and old releases beyond `keep`
// are deleted.
void confirm_switch(ServerState& state, const ReleaseSwitch& release_switch);

// The game did not come up: `current` goes back and the world is restored from the backup.
void roll_back_failed_switch(ServerState& state, const server_launch::Settings& settings,
                             const ReleaseSwitch& release_switch, std::string_view reason);

}  // namespace velmora::server::supervisor
