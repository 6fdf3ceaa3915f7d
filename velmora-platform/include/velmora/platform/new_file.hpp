// Creating a file that must not exist yet. Unlike File::create_truncate, nothing that is
// already at the path (a file, or a link, even one whose target is missing) is opened,
// emptied or followed, and the file is private to its owner from the moment it exists, so
// secrets written into it are never readable by others, not even briefly.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

namespace velmora::platform {

// Creates `path` (file_exists when anything is there), readable and writable by the owner
// only (on Windows the folder's inherited access applies), writes every byte and flushes
// them to storage. A file it created is removed again when a later step fails.
[[nodiscard]] std::expected<void, std::error_code> write_new_private_file(
    const std::filesystem::path& path, std::span<const std::byte> bytes);

}  // namespace velmora::platform
