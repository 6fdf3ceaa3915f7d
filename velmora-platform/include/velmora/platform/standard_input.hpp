// Reading the process's standard input as raw bytes, for the console reader.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <system_error>

namespace velmora::platform {

// Reads what is available, up to the buffer's size, waiting for at least one byte; 0 at
// the end of input. Interrupted reads are repeated.
[[nodiscard]] std::expected<std::size_t, std::error_code> read_standard_input(
    std::span<std::byte> buffer);

}  // namespace velmora::platform
