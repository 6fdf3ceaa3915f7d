// The command words of velmora-server and the handler each one leads to. A handler gets the
// server folder and the words after the command word, prints its own output and returns the
// exit code, or one message that server_main prints once.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"
#include "velmora/server/backups/commands.hpp"

namespace velmora::server::cli {

using CommandHandler = std::function<std::expected<int, core::Error>(
    const std::filesystem::path& dir, std::span<const std::string> args)>;

struct CommandRow {
    std::string_view word;
    // Empty while the command's part of the server is not in this build.
    CommandHandler handler;
    // Whether the server folder must already exist (init makes it).
    bool needs_folder = true;
};

// Every command word, in the order of the usage text.
[[nodiscard]] std::span<const CommandRow> command_table();
[[nodiscard]] const CommandRow* find_command(std::string_view word);

// The words of `restore` after the command word.
using RestoreArgs = backups::RestoreArgs;
[[nodiscard]] std::expected<RestoreArgs, core::Error> parse_restore_args(
    std::span<const std::string> args);

// True when any argument is exactly "--json".
[[nodiscard]] bool json_flag(std::span<const std::string> args);

}  // namespace velmora::server::cli
