// `logs [-f] [-n N]`: the last lines of the log, from the running server or from
// logs/latest.log when none runs, and with -f every new line until Ctrl-C or the server's end.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"
#include "velmora/platform/clock.hpp"

namespace velmora::server::cli {

struct LogsArgs {
    bool follow = false;
    std::uint64_t lines = 50;
};
[[nodiscard]] std::expected<LogsArgs, core::Error> parse_logs_args(
    std::span<const std::string> words);

// Succeeds on Ctrl-C and when the followed server stopped cleanly; a server that went away
// otherwise is a failure.
[[nodiscard]] std::expected<void, core::Error> cli_logs(const std::filesystem::path& dir,
                                                        std::span<const std::string> words,
                                                        std::ostream& out, platform::Clock& clock);

// The command table's row: prints to standard output, on the system clock.
[[nodiscard]] std::expected<int, core::Error> logs_word(const std::filesystem::path& dir,
                                                        std::span<const std::string> args);

}  // namespace velmora::server::cli
