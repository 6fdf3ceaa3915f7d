// A path as UTF-8 text for names, replies and messages: Windows' unpaired UTF-16 halves
// become U+FFFD, and elsewhere the bytes are taken as they are.
#pragma once

#include <filesystem>
#include <string>

namespace velmora::core {

[[nodiscard]] std::string path_text(const std::filesystem::path& path);

// Whether the path is valid Unicode (well-formed UTF-8, or UTF-16 with every half paired).
[[nodiscard]] bool path_is_unicode(const std::filesystem::path& path);

}  // namespace velmora::core
