// The commands that drive the life of a folder's server: start, stop, restart, panel, cmd,
// kick, and the word check the ban commands share. Each prints to `out` and returns one
// failure text for the dispatch to print.
#pragma once

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"
#include "velmora/platform/clock.hpp"

namespace velmora::server::cli {

// Resumes a stopped game of a running supervisor, or starts `run` in the background and waits
// until its game is up.
[[nodiscard]] std::expected<void, core::Error> cli_start(const std::filesystem::path& dir,
                                                         std::ostream& out, platform::Clock& clock);
[[nodiscard]] std::expected<void, core::Error> cli_stop_restart(const std::filesystem::path& dir,
                                                                bool restart, std::ostream& out,
                                                                platform::Clock& clock);
[[nodiscard]] std::expected<void, core::Error> cli_panel(const std::filesystem::path& dir,
                                                         std::ostream& out);
[[nodiscard]] std::expected<void, core::Error> cli_cmd(const std::filesystem::path& dir,
                                                       std::span<const std::string> words,
                                                       std::ostream& out, platform::Clock& clock);
// kick; the ban and pardon words stop after the check of their words.
[[nodiscard]] std::expected<void, core::Error> cli_moderate(const std::filesystem::path& dir,
                                                            std::string_view action,
                                                            std::span<const std::string> words,
                                                            std::ostream& out,
                                                            platform::Clock& clock);

// "{action} needs a player's name" (" or an address" for the -ip words) when no word follows.
[[nodiscard]] std::expected<void, core::Error> check_moderate_words(
    std::string_view action, std::span<const std::string> words);

// The text of a background server's end: "exit code: 1", "exit code: 0xc0000005", "signal 9".
[[nodiscard]] std::string exit_status_text(std::optional<int> code, int signal);

}  // namespace velmora::server::cli
