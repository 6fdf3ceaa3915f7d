// The command-line words `backup`, `backups` and `restore` of velmora-server, for a server
// that is not running. `args` are the words after the command word; the result is the exit
// code, or the error the program prints once.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "velmora/core/error.hpp"

namespace velmora::server::backups {

// backup [NAME]: a manual backup, named NAME or "manual".
[[nodiscard]] std::expected<int, core::Error> backup_command(const std::filesystem::path& dir,
                                                             std::span<const std::string> args);
// backups [--json]: the archives, newest first.
[[nodiscard]] std::expected<int, core::Error> backups_command(const std::filesystem::path& dir,
                                                              std::span<const std::string> args);
// restore BACKUP [--dimension ID] [--yes]: asks first unless --yes.
[[nodiscard]] std::expected<int, core::Error> restore_command(const std::filesystem::path& dir,
                                                              std::span<const std::string> args);

}  // namespace velmora::server::backups
