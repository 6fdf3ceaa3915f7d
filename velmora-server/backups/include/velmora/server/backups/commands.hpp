// The command-line words `backup`, `backups` and `restore` of velmora-server: the listing, the
// restore's question, and the work on the folder's own files when no server runs (the caller
// holds the instance lock). The result is the exit code, or the error the program prints once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>

#include "velmora/core/error.hpp"

namespace velmora::server::backups {

// backup [NAME] without a server: a backup named NAME or "manual".
[[nodiscard]] std::expected<int, core::Error> backup_command(
    const std::filesystem::path& dir, const std::optional<std::string>& name);
// What both ways of `backup` print once the archive is there.
[[nodiscard]] std::string backed_up_text(std::string_view file_name);

// backups [--json]: the archives, newest first; never asks a running server.
[[nodiscard]] std::expected<int, core::Error> backups_command(const std::filesystem::path& dir,
                                                              bool json);
// "999 kB", "1.0 MB", "1.00 GB": powers of ten, kilobytes rounded up.
[[nodiscard]] std::string backup_size_text(std::uint64_t bytes);

// restore BACKUP [--dimension ID] [--yes]
struct RestoreArgs {
    std::string backup;
    std::optional<std::string> dimension;
    bool yes = false;
};

// What a restore puts back, once the backup and the dimension are checked.
struct RestoreTarget {
    std::string backup;                    // the archive's full file name
    std::optional<std::string> dimension;  // "namespace:path"
    std::string description;               // "the world with …", "the dimension … with …'s"
};
[[nodiscard]] std::expected<RestoreTarget, core::Error> resolve_restore(
    const std::filesystem::path& dir, const RestoreArgs& args);

// Unless `yes`, asks on `input` when it is a person's terminal and refuses otherwise. False
// when the answer was anything but yes ("Nothing changed." is printed).
[[nodiscard]] std::expected<bool, core::Error> confirm_restore(const RestoreTarget& target,
                                                               bool yes, bool interactive,
                                                               std::istream& input);

// The restore itself, without a server.
[[nodiscard]] std::expected<int, core::Error> restore_command(const std::filesystem::path& dir,
                                                              const RestoreTarget& target);

}  // namespace velmora::server::backups
