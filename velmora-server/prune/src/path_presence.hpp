// Whether anything (a dangling link included) is at a path, telling "nothing there" apart
// from a failed look.
#pragma once

#include <expected>
#include <filesystem>

#include "velmora/world/io_error.hpp"

namespace velmora::server::prune {

[[nodiscard]] std::expected<std::filesystem::file_status, world::IoError> status_no_follow(
    const std::filesystem::path& path);
[[nodiscard]] std::expected<bool, world::IoError> is_present(const std::filesystem::path& path);

}  // namespace velmora::server::prune
