// The last lines of a log file, found from its end: memory stays one block whatever the size
// of the file or of its lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>

#include "velmora/core/error.hpp"

namespace velmora::server::cli {

// Prints the last `count` lines, each ended by a line feed. A line ends at a line feed, a
// carriage return before it is dropped, and a final line feed starts no further line.
[[nodiscard]] std::expected<void, core::Error> print_log_tail(const std::filesystem::path& path,
                                                              std::uint64_t count,
                                                              std::ostream& out,
                                                              std::size_t block = 64 * 1024);

}  // namespace velmora::server::cli
