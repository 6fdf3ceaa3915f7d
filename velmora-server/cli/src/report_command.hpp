// `report [SECONDS] [--profile] [--no-samples]`: has the running game record a performance
// capture into reports/, waits for the file to be complete and prints its summary.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>

#include "velmora/core/error.hpp"
#include "velmora/platform/clock.hpp"

namespace velmora::server::cli {

struct ReportArgs {
    std::uint64_t seconds = 60;
    std::string options;  // " --profile", " --no-samples", in the order given
};
[[nodiscard]] std::expected<ReportArgs, core::Error> parse_report_args(
    std::span<const std::string> words);

// "velmora-report 60 --no-samples"
[[nodiscard]] std::string report_console_command(const ReportArgs& args);

[[nodiscard]] std::expected<void, core::Error> cli_report(const std::filesystem::path& dir,
                                                          std::span<const std::string> words,
                                                          std::ostream& out,
                                                          platform::Clock& clock);

// The command table's row: prints to standard output, on the system clock.
[[nodiscard]] std::expected<int, core::Error> report_word(const std::filesystem::path& dir,
                                                          std::span<const std::string> args);

}  // namespace velmora::server::cli
