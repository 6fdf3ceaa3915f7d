// The dispatch table. To add a command that another part of the server provides as
// `std::expected<int, core::Error> NAME_command(const std::filesystem::path&,
// std::span<const std::string>)`, put NAME_command in its row's handler column.
#include "command_table.hpp"

#include <array>
#include <iostream>

#include "import_resources_command.hpp"
#include "init_command.hpp"
#include "run_command.hpp"
#include "update_command.hpp"
#include "velmora/core/try.hpp"
#include "velmora/server/backups/commands.hpp"
#include "velmora/server/supervisor/instance_lock.hpp"
#include "velmora/server_launch/settings_import.hpp"

namespace velmora::server {
namespace {

std::expected<int, core::Error> import_command(const std::filesystem::path& dir,
                                               std::span<const std::string> args) {
    VELMORA_TRY(server_launch::import_server_properties(dir, args, std::cout));
    return 0;
}

// The world commands work on the folder's files: they hold the instance lock throughout, so
// no server starts meanwhile, and refuse while one runs (it would have the world swapped
// under it, or saved without a pause).
std::expected<int, core::Error> backup_word(const std::filesystem::path& dir,
                                            std::span<const std::string> args) {
    auto lock = InstanceLock::try_acquire(dir);
    if (!lock) return std::unexpected(core::Error(lock.error()));
    std::optional<std::string> name;
    if (!args.empty()) name = args[0];
    return backups::backup_command(dir, name);
}

std::expected<int, core::Error> backups_word(const std::filesystem::path& dir,
                                             std::span<const std::string> args) {
    return backups::backups_command(dir, json_flag(args));
}

std::expected<int, core::Error> restore_word(const std::filesystem::path& dir,
                                             std::span<const std::string> args) {
    VELMORA_TRY_ASSIGN(const auto parsed, parse_restore_args(args));
    auto lock = InstanceLock::try_acquire(dir);
    if (!lock) return std::unexpected(core::Error(lock.error()));
    return backups::restore_command(dir, parsed);
}

const std::array<CommandRow, 30> rows{{
    {"init", init_command, false},
    {"run", run_command},
    {"start", nullptr},
    {"stop", nullptr},
    {"restart", nullptr},
    {"status", nullptr},
    {"cmd", nullptr},
    {"report", nullptr},
    {"logs", nullptr},
    {"console", nullptr},
    {"mcp", nullptr},
    {"backup", backup_word},
    {"backups", backups_word},
    {"restore", restore_word},
    {"service", nullptr},
    {"panel", nullptr},
    {"update", update_command},
    {"rollback", rollback_command},
    {"config", nullptr},
    {"import", import_command},
    {"import-resources", import_resources_command},
    {"op", nullptr},
    {"deop", nullptr},
    {"whitelist", nullptr},
    {"players", nullptr},
    {"kick", nullptr},
    {"ban", nullptr},
    {"pardon", nullptr},
    {"ban-ip", nullptr},
    {"pardon-ip", nullptr},
}};

}  // namespace

std::span<const CommandRow> command_table() {
    return rows;
}

const CommandRow* find_command(std::string_view word) {
    for (const auto& row : rows) {
        if (row.word.size() == word.size() && row.word == word) return &row;
    }
    return nullptr;
}

std::expected<RestoreArgs, core::Error> parse_restore_args(std::span<const std::string> args) {
    if (args.empty())
        return std::unexpected(
            core::Error("restore needs a backup (`velmora-server backups` lists them)"));
    RestoreArgs parsed;
    parsed.backup = args[0];
    const auto rest = args.subspan(1);
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != "--dimension") continue;
        if (i + 1 == rest.size()) {
            return std::unexpected(
                core::Error("--dimension needs an id (like minecraft:the_nether)"));
        }
        parsed.dimension = rest[i + 1];
        break;
    }
    for (const auto& arg : rest) parsed.yes = parsed.yes || arg == "--yes";
    return parsed;
}

bool json_flag(std::span<const std::string> args) {
    for (const auto& arg : args) {
        if (arg == "--json") return true;
    }
    return false;
}

}  // namespace velmora::server
