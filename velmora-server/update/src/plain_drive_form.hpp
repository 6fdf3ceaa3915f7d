// A Windows path in the extended form \\?\C:\... or \\?\UNC\host\share\... written the plain
// way (C:\..., \\host\share\...); any other path as it is.
#pragma once

#include <filesystem>

namespace velmora::server::update {

[[nodiscard]] std::filesystem::path plain_drive_form(const std::filesystem::path& path);

}  // namespace velmora::server::update
