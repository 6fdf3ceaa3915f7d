// Swapping two paths in one step, so a folder replaced by a newer copy is never missing, not
// even for a moment between two renames.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace velmora::platform {

// Atomically swaps what `a` and `b` name (both must exist, on one file system). Fails with
// operation_not_supported where the system or the file system has no such call (Windows,
// older Linux kernels, some file systems); callers then fall back to renames.
[[nodiscard]] std::expected<void, std::error_code> exchange_paths(const std::filesystem::path& a,
                                                                  const std::filesystem::path& b);

}  // namespace velmora::platform
