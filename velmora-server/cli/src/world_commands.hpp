// `backup`, `backups` and `restore`: through the control API of a server running in the
// folder, or on the folder's own files under the instance lock when none runs.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "velmora/core/error.hpp"

namespace velmora::server::cli {

[[nodiscard]] std::expected<int, core::Error> backup_word(const std::filesystem::path& dir,
                                                          std::span<const std::string> args);
[[nodiscard]] std::expected<int, core::Error> backups_word(const std::filesystem::path& dir,
                                                           std::span<const std::string> args);
[[nodiscard]] std::expected<int, core::Error> restore_word(const std::filesystem::path& dir,
                                                           std::span<const std::string> args);

}  // namespace velmora::server::cli
