// op, deop, whitelist and the ban words: the game changes its lists itself while a server runs
// in the folder; with none running the list files are edited under the instance lock, so no
// server starts in the middle of an edit.
#pragma once

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"
#include "velmora/platform/clock.hpp"

namespace velmora::server::cli {

[[nodiscard]] std::expected<void, core::Error> cli_lists(const std::filesystem::path& dir,
                                                         std::string_view word,
                                                         std::span<const std::string> words,
                                                         std::ostream& out, platform::Clock& clock);

// The command table's rows: op, deop and whitelist, and the ban words once their words are
// checked. They print to standard output, on the system clock.
[[nodiscard]] std::expected<int, core::Error> op_word(const std::filesystem::path& dir,
                                                      std::span<const std::string> args);
[[nodiscard]] std::expected<int, core::Error> deop_word(const std::filesystem::path& dir,
                                                        std::span<const std::string> args);
[[nodiscard]] std::expected<int, core::Error> whitelist_word(const std::filesystem::path& dir,
                                                             std::span<const std::string> args);
[[nodiscard]] std::expected<int, core::Error> ban_word(const std::filesystem::path& dir,
                                                       std::span<const std::string> args);
[[nodiscard]] std::expected<int, core::Error> pardon_word(const std::filesystem::path& dir,
                                                          std::span<const std::string> args);
[[nodiscard]] std::expected<int, core::Error> ban_ip_word(const std::filesystem::path& dir,
                                                          std::span<const std::string> args);
[[nodiscard]] std::expected<int, core::Error> pardon_ip_word(const std::filesystem::path& dir,
                                                             std::span<const std::string> args);

// The request line that adds one player to the running game's whitelist by UUID and name,
// without the account look-up that a console command would make.
[[nodiscard]] std::string whitelist_add_request(const std::string& uuid, std::string_view name);

}  // namespace velmora::server::cli
