// The entry names of a ZIP archive exactly as its central directory stores them. libzip
// shows a NUL inside a name as a space, so the restore reads the raw bytes itself to refuse
// such names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::server::backups {

// In central-directory order (libzip's index order); nothing when the directory can't be
// found or read, which libzip then reports in its own words.
[[nodiscard]] std::optional<std::vector<std::string>> raw_entry_names(
    const std::filesystem::path& archive);

}  // namespace velmora::server::backups
