// Checks made before the supervisor trusts a game installation: the prepared game files are
// all there and are the ones the preparation wrote (every problem listed at once), and the
// game program starts at all on this machine (a `--help` run).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "velmora/core/error.hpp"
#include "velmora/platform/clock.hpp"

namespace velmora::server_launch {

[[nodiscard]] std::expected<void, core::Error> check_prepared_files(
    const std::filesystem::path& folder);

// Runs `program --help`. A run that has not ended after `timeout` is killed and reported.
inline constexpr std::chrono::seconds game_start_check_timeout{60};
[[nodiscard]] std::expected<void, core::Error> check_game_starts(
    const std::filesystem::path& program, platform::Clock& clock = platform::Clock::system(),
    std::chrono::nanoseconds timeout = game_start_check_timeout);

// Lowercase hex SHA-256 of a file, read in 8192-byte pieces; the error is the system's.
[[nodiscard]] std::expected<std::string, std::error_code> file_sha256_hex(
    const std::filesystem::path& path);

}  // namespace velmora::server_launch
