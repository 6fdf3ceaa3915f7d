// The dispatch table. To add a command that another part of the server provides as
// `std::expected<int, core::Error> NAME_command(const std::filesystem::path&,
// std::span<const std::string>)`, put NAME_command in its row's handler column.
#include "command_table.hpp"

#include <array>
#include <iostream>

#include "config_command.hpp"
#include "console_command.hpp"
#include "import_resources_command.hpp"
#include "init_command.hpp"
#include "list_commands.hpp"
#include "logs_command.hpp"
#include "mcp_command.hpp"
#include "report_command.hpp"
#include "run_command.hpp"
#include "server_commands.hpp"
#include "service_command.hpp"
#include "status_commands.hpp"
#include "update_command.hpp"
#include "velmora/core/try.hpp"
#include "velmora/platform/clock.hpp"
#include "velmora/server_launch/settings_import.hpp"
#include "world_commands.hpp"

namespace velmora::server::cli {
namespace {

// Connects each command word to the function that carries it out. Lookup goes through one constant
// table, whose handlers share a signature: folder and remaining words in, exit code or error out.
// Commands with other signatures get a small adapter here that supplies standard output, the
// system clock or another fixed argument, and turns a result without a value into exit code 0.
// Errors are passed up and not printed here. The argument parsers at the end work on the words
// after the command word.
std::expected<int, core::Error> import_command(const std::filesystem::path& dir,
                                               std::span<const std::string> args) {
    VELMORA_TRY(server_launch::import_server_properties(dir, args, std::cout));
    return 0;
}

// The commands over the control API print to standard output and pace their waits by the
// system clock.
std::expected<int, core::Error> done(std::expected<void, core::Error> result) {
    // The error is moved into the new result, as the two expected types differ only in their
    // value; success has nothing to carry and becomes exit code 0.
    if (!result) return std::unexpected(std::move(result).error());
    return 0;
}

// The words after the command are left unnamed because this command takes none; extra ones are
// ignored without an error. The same goes for stop, restart, panel and console.
std::expected<int, core::Error> start_word(const std::filesystem::path& dir,
                                           std::span<const std::string>) {
    return done(cli_start(dir, std::cout, platform::Clock::system()));
}

std::expected<int, core::Error> stop_word(const std::filesystem::path& dir,
                                          std::span<const std::string>) {
    // Stop and restart share one function, and the flag chooses between them: false only stops,
    // true also starts again.
    return done(cli_stop_restart(dir, false, std::cout, platform::Clock::system()));
}

std::expected<int, core::Error> restart_word(const std::filesystem::path& dir,
                                             std::span<const std::string>) {
    return done(cli_stop_restart(dir, true, std::cout, platform::Clock::system()));
}

std::expected<int, core::Error> panel_word(const std::filesystem::path& dir,
                                           std::span<const std::string>) {
    return done(cli_panel(dir, std::cout));
}

std::expected<int, core::Error> cmd_word(const std::filesystem::path& dir,
                                         std::span<const std::string> args) {
    return done(cli_cmd(dir, args, std::cout, platform::Clock::system()));
}

std::expected<int, core::Error> kick_word(const std::filesystem::path& dir,
                                          std::span<const std::string> args) {
    // The verb is passed as text, and the words after the command go along unchanged.
    return done(cli_moderate(dir, "kick", args, std::cout, platform::Clock::system()));
}

std::expected<int, core::Error> status_word(const std::filesystem::path& dir,
                                            std::span<const std::string> args) {
    // Only the presence of --json is taken from the words; others are ignored. The players command
    // does the same.
    return done(cli_status(dir, json_flag(args), std::cout));
}

std::expected<int, core::Error> players_word(const std::filesystem::path& dir,
                                             std::span<const std::string> args) {
    return done(cli_players(dir, json_flag(args), std::cout));
}

std::expected<int, core::Error> console_word(const std::filesystem::path& dir,
                                             std::span<const std::string>) {
    return done(cli_console(dir));
}

std::expected<int, core::Error> config_word(const std::filesystem::path& dir,
                                            std::span<const std::string> args) {
    // The probe is handed in as a function, so the config code can ask about the running game
    // without being tied to this way of finding out.
    return cli_config(dir, args, std::cout, server_game_probe);
}

std::expected<int, core::Error> service_word(const std::filesystem::path& dir,
                                             std::span<const std::string> args) {
    return cli_service(dir, args, std::cout, system_service_manager());
}

// The array size must match the number of rows: one row too many doesn't compile, while one too
// few leaves an entry with an empty word and an empty handler at the end. Only init turns the
// folder check off, since the other rows keep the default of true.
const std::array<CommandRow, 30> rows{{
    {"init", init_command, false},
    {"run", run_command},
    {"start", start_word},
    {"stop", stop_word},
    {"restart", restart_word},
    {"status", status_word},
    {"cmd", cmd_word},
    {"report", report_word},
    {"logs", logs_word},
    {"console", console_word},
    {"mcp", mcp_command},
    {"backup", backup_word},
    {"backups", backups_word},
    {"restore", restore_word},
    {"service", service_word},
    {"panel", panel_word},
    {"update", update_command},
    {"rollback", rollback_command},
    {"config", config_word},
    {"import", import_command},
    {"import-resources", import_resources_command},
    {"op", op_word},
    {"deop", deop_word},
    {"whitelist", whitelist_word},
    {"players", players_word},
    {"kick", kick_word},
    {"ban", ban_word},
    {"pardon", pardon_word},
    {"ban-ip", ban_ip_word},
    {"pardon-ip", pardon_ip_word},
}};

}  // namespace

// The span points at the static table, so it stays valid while the program runs and callers
// needn't copy the rows.
std::span<const CommandRow> command_table() {
    return rows;
}

// Gives a pointer into the static table, or null for an unknown word. The match is exact, so case
// counts and "back" finds neither "backup" nor "backups".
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
    // The first word is taken as the backup, and the options are looked for only after it.
    parsed.backup = args[0];
    const auto rest = args.subspan(1);
    // For "b1 --dimension minecraft:the_nether --yes", rest starts at --dimension: i is 0, the id
    // comes from rest[1], and the search stops there, so the first --dimension wins.
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != "--dimension") continue;
        // This check has to come before rest[i + 1] is read, which would otherwise lie past the
        // end.
        if (i + 1 == rest.size()) {
            return std::unexpected(
                core::Error("--dimension needs an id (like minecraft:the_nether)"));
        }
        parsed.dimension = rest[i + 1];
        break;
    }
    // A separate pass over all the words, so --yes is found before or after --dimension. Words
    // that match no option are passed over without an error.
    for (const auto& arg : rest) parsed.yes = parsed.yes || arg == "--yes";
    return parsed;
}

bool json_flag(std::span<const std::string> args) {
    for (const auto& arg : args) {
        if (arg == "--json") return true;
    }
    return false;
}

}  // namespace velmora::server::cli
