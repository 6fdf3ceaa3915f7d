// Backups of a running server: the game stops saving and writes everything out before the
// world is copied, and saves again afterwards; one backup at a time. The automatic backups
// make one every `every` of [backups] while the game runs and keep the newest `keep`.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "velmora/core/error.hpp"
#include "velmora/platform/clock.hpp"
#include "velmora/server/server_state.hpp"

namespace velmora::server::supervisor {

inline constexpr std::chrono::seconds auto_backup_pass_interval{30};
inline constexpr std::chrono::seconds save_all_timeout{300};

// Writes backups/<file_name> and returns its path.
[[nodiscard]] std::expected<std::filesystem::path, core::Error> hot_backup(
    ServerState& state, const std::string& file_name);

// When the last automatic backup was made; none before the first. After a failure the next try
// waits 1 minute, doubling at each failure up to `every`, and a failure is warned of once
// until another one (or a success) comes.
struct AutoBackupTimer {
    platform::Clock::time_point last;
    std::optional<platform::Clock::time_point> retry_at{};
    std::chrono::seconds retry_delay{0};
    std::string last_failure{};
};
inline constexpr std::chrono::seconds first_backup_retry{60};

// One pass of the automatic backups on the state's clock.
void auto_backup_pass(ServerState& state, AutoBackupTimer& timer);

// The body of the "backups" thread: a pass every 30 s until the process ends.
[[noreturn]] void auto_backups_thread(std::shared_ptr<ServerState> state);

}  // namespace velmora::server::supervisor
