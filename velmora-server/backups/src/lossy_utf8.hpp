// File names as UTF-8 text, with every part that is not valid UTF-8 shown as U+FFFD.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::server::backups {

[[nodiscard]] std::string lossy_utf8(std::string_view bytes);
[[nodiscard]] std::string file_name_text(const std::filesystem::path& name);

}  // namespace velmora::server::backups
