// Reading a whole file with the operating system's error kept, so callers can tell a missing
// file (which the game's files treat as empty) from one that could not be read.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace velmora::server_files {

[[nodiscard]] std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// No such file, or a path component that is not a folder.
[[nodiscard]] bool is_missing_file_error(std::error_code ec);

}  // namespace velmora::server_files
