// A link to a folder that a removal never follows: a directory junction on Windows, made by
// the command interpreter's `mklink /J`, and a symbolic link to the folder elsewhere.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace velmora::platform {

// Why a link was not made, in words for a person; `code` is set when a system call failed.
struct FolderLinkError {
    std::string message;
    std::error_code code;
};

// Makes the folder link `link` to `target`; nothing may be at `link` yet.
[[nodiscard]] std::expected<void, FolderLinkError> make_folder_link(
    const std::filesystem::path& link, const std::filesystem::path& target);

// The path in double quotes for a `cmd` line; refused when cmd can't take it as one word.
[[nodiscard]] std::expected<std::string, FolderLinkError> quote_for_cmd(
    const std::filesystem::path& path);

}  // namespace velmora::platform
