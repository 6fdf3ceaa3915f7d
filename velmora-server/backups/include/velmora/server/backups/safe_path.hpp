// The path inside a staging folder where an archive entry may be unpacked, if any.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora::server::backups {

// Both "/" and "\" separate; "." and empty parts are dropped. There is no safe path for an
// absolute, drive or UNC path, a ".." part, a NUL or other control character, a ":" (drive
// letters, alternate streams) or a character or name that Windows refuses (CON, NUL, COM1,
// LPT1, ... with any extension; a part ending in "." or " ").
[[nodiscard]] std::optional<std::filesystem::path> safe_relative_path(std::string_view name);

}  // namespace velmora::server::backups
