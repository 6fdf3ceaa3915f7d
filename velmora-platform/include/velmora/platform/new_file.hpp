// Creating a file that must not exist yet. Nothing that is already at the path (a file, or a link,
// even one whose target is missing) is opened, emptied or followed, and a private file is its
// owner's alone from the moment it exists, so secrets written into it are never readable by others,
// not even briefly.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

#include "velmora/platform/durable_steps.hpp"

namespace velmora::platform {

// Creates `path` (file_exists when anything is there), readable and writable by the owner
// only (on Windows the folder's inherited access applies), writes every byte and flushes
// them to storage. A file it created is removed again when a later step fails. A crash may
// leave the file short.
[[nodiscard]] std::expected<void, std::error_code> write_new_private_file(
    const std::filesystem::path& path, std::span<const std::byte> bytes,
    DurableSteps& steps = DurableSteps::system());

// Creates `target` whole or not at all, never replacing anything: the bytes go to a fresh
// temporary sibling with `mode` (see File::create_exclusive), which is linked into place only
// where nothing is; file_exists when something (a dangling link included) is at `target`.
// Where the file system has no hard links the target itself is created exclusively instead:
// a crash may then leave it short, but never costs an existing file.
[[nodiscard]] std::expected<void, std::error_code> write_new_file(
    const std::filesystem::path& target, std::span<const std::byte> bytes,
    std::optional<std::filesystem::perms> mode, DurableSteps& steps = DurableSteps::system());

}  // namespace velmora::platform
