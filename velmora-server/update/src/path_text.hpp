// A path as UTF-8 text for names and messages: Windows' unpaired UTF-16 halves become
// U+FFFD, and elsewhere the bytes are taken as they are.
#pragma once

#include <filesystem>
#include <string>

namespace velmora::server::update {

[[nodiscard]] std::string path_text(const std::filesystem::path& path);

// Whether the path is valid Unicode (well-formed UTF-8, or UTF-16 with every half paired).
[[nodiscard]] bool path_is_unicode(const std::filesystem::path& path);

// A Windows path in the extended form \\?\C:\... or \\?\UNC\host\share\... written the
// plain way (C:\..., \\host\share\...); any other path as it is.
[[nodiscard]] std::filesystem::path plain_drive_form(const std::filesystem::path& path);

}  // namespace velmora::server::update
