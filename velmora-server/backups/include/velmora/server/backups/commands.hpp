// The command-line words `backup`, `backups` and `restore` of velmora-server, for a server
// that is not running (the caller holds the instance lock), with their arguments as the
// command line read them; the result is the exit code, or the error the program prints once.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "velmora/core/error.hpp"

namespace velmora::server::backups {

// backup [NAME]: a manual backup, named NAME or "manual".
[[nodiscard]] std::expected<int, core::Error> backup_command(
    const std::filesystem::path& dir, const std::optional<std::string>& name);
// backups [--json]: the archives, newest first.
[[nodiscard]] std::expected<int, core::Error> backups_command(const std::filesystem::path& dir,
                                                              bool json);

// restore BACKUP [--dimension ID] [--yes]
struct RestoreArgs {
    std::string backup;
    std::optional<std::string> dimension;
    bool yes = false;
};
// Asks first unless `yes`.
[[nodiscard]] std::expected<int, core::Error> restore_command(const std::filesystem::path& dir,
                                                              const RestoreArgs& args);

}  // namespace velmora::server::backups
