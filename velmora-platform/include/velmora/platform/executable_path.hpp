// Where the running program's file is, so it can tell whether it runs from a release layout.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace velmora::platform {

// The absolute path of the running program, links resolved.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> executable_path();

}  // namespace velmora::platform
