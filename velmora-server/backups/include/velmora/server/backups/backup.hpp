// Backups: ZIP archives of the world and the six settings files in the server folder's
// `backups`. An archive is written as "<name>.part", created exclusively and readable by
// the owner only (it holds the settings' secrets), forced to disk and then moved to its name
// without replacing anything that appeared there meanwhile, so no half-written file ever
// carries a backup's name. Names are a UTC timestamp, a label and ".zip".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/platform/durable_steps.hpp"

namespace velmora::server {
class EngineControl;
}

namespace velmora::server::backups {

using WallTime = std::chrono::system_clock::time_point;

struct BackupInfo {
    std::string name;  // the file name with ".zip", as UTF-8
    std::uint64_t bytes = 0;

    friend bool operator==(const BackupInfo&, const BackupInfo&) = default;
};

// "YYYY-MM-DD_HH-MM-SS" in UTC; a time before 1970 gives 1970-01-01_00-00-00.
[[nodiscard]] std::string backup_timestamp(WallTime time);

// "<timestamp>-<label>.zip"; the label is 1 to 64 ASCII letters, digits, - and _.
[[nodiscard]] std::expected<std::string, core::Error> backup_file_name(WallTime time,
                                                                       std::string_view label);

// "manual" without a label; "auto" is kept for the automatic backups.
[[nodiscard]] std::expected<std::string, core::Error> manual_backup_name(
    WallTime time, std::optional<std::string_view> label);

// "before-" and the first 48 characters of `text` with everything but letters and digits
// made "-"; always a valid label.
[[nodiscard]] std::string before_backup_label(std::string_view text);

// Writes backups/<file_name> from the world folder <server_dir>/<world_name> and the settings
// files, and returns its path. Fails, leaving no archive, when the world folder is missing,
// a folder or file of the world cannot be listed or read, or a settings file exists but
// cannot be read. Links inside the world are followed as long as they stay in it; a link
// back to a folder being archived is not followed again.
[[nodiscard]] std::expected<std::filesystem::path, core::Error> create_backup(
    const std::filesystem::path& server_dir, const std::string& world_name,
    const std::string& file_name, platform::DurableSteps& steps = platform::DurableSteps::system());

// The archives in backups/, by name, newest first; an unreadable folder lists nothing.
[[nodiscard]] std::vector<BackupInfo> list_backups(const std::filesystem::path& server_dir);

// One archive's file name by exact name, name without ".zip", unique prefix, or label.
[[nodiscard]] std::expected<std::string, core::Error> find_backup(
    const std::filesystem::path& server_dir, std::string_view query);

// Turns the game's saving back on after a backup: over `connection` when it still answers,
// else over a new connection; a game that is not running is no failure.
void engine_save_on(const std::filesystem::path& server_dir, EngineControl* connection);

// The names of the settings files an archive holds, in their order.
inline constexpr std::string_view settings_files[] = {
    "server.toml",    "server.properties",   "ops.json",
    "whitelist.json", "banned-players.json", "banned-ips.json"};

}  // namespace velmora::server::backups
