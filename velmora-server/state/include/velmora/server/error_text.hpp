// One-line error texts that many parts of the server word the same way.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::server {

// "{path}: {error}"
[[nodiscard]] std::string error_with_path(const std::filesystem::path& path, std::error_code error);
// "{context}: {error}"
[[nodiscard]] std::string error_with_context(std::string_view context, std::error_code error);
// "moving the current {what} aside: {error}"
[[nodiscard]] std::string restore_error_moving_aside(std::string_view what, std::error_code error);
// "moving the current world aside: {error}"
[[nodiscard]] std::string restore_error_moving_world_aside(std::error_code error);

}  // namespace velmora::server
