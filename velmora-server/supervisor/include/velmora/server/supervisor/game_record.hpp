// The running game's pid, kept in .velmora/game.pid while it runs, so that a later `run` of
// the folder finds a game its supervisor left behind (an older build, a system without a
// parent-death signal) and refuses to start a second game on the same world.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace velmora::server::supervisor {

// Writes the record for the game process `pid` (with its start mark, so a later process given
// the same pid is not taken for it).
[[nodiscard]] std::expected<void, std::string> record_running_game(
    const std::filesystem::path& folder, std::uint32_t pid);
// Removes the record once the game has ended.
void forget_running_game(const std::filesystem::path& folder);
// An error naming the pid when the recorded game still runs; a record of a game that ended
// is removed.
[[nodiscard]] std::expected<void, std::string> check_no_game_left(
    const std::filesystem::path& folder);

}  // namespace velmora::server::supervisor
