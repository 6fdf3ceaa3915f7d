// The world commands. Without a server they hold the instance lock throughout, so no server
// starts in the middle of a backup or a restore; with one they ask it, since only it may
// pause the game's saving or swap the world between two runs of the game.
#include "world_commands.hpp"

#include <fmt/format.h>
#include <cstdio>
#include <iostream>
#include <optional>

#include "command_table.hpp"
#include "velmora/core/try.hpp"
#include "velmora/platform/terminal.hpp"
#include "velmora/server/backups/commands.hpp"
#include "velmora/server/supervisor/instance_lock.hpp"

namespace velmora::server {

std::expected<int, core::Error> backup_word(const std::filesystem::path& dir,
                                            std::span<const std::string> args) {
    std::optional<std::string> name;
    if (!args.empty()) name = args[0];
    VELMORA_TRY_ASSIGN(const auto lock, InstanceLock::try_acquire(dir));
    return backups::backup_command(dir, name);
}

std::expected<int, core::Error> backups_word(const std::filesystem::path& dir,
                                             std::span<const std::string> args) {
    return backups::backups_command(dir, json_flag(args));
}

std::expected<int, core::Error> restore_word(const std::filesystem::path& dir,
                                             std::span<const std::string> args) {
    VELMORA_TRY_ASSIGN(const auto parsed, parse_restore_args(args));
    VELMORA_TRY_ASSIGN(const auto target, backups::resolve_restore(dir, parsed));
    VELMORA_TRY_ASSIGN(
        const bool confirmed,
        backups::confirm_restore(target, parsed.yes, platform::stdin_is_terminal(), std::cin));
    if (!confirmed) return 0;
    VELMORA_TRY_ASSIGN(const auto lock, InstanceLock::try_acquire(dir));
    return backups::restore_command(dir, target);
}

}  // namespace velmora::server
