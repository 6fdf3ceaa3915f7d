// Writing the process's standard output unbuffered, for programs whose output is a protocol:
// each call reaches the reader at once, and a reader that went away is an error value.
#pragma once

#include <expected>
#include <string_view>
#include <system_error>

namespace velmora::platform {

// Writes every byte; a closed reader is broken_pipe, never a signal.
[[nodiscard]] std::expected<void, std::error_code> write_standard_output(std::string_view text);

}  // namespace velmora::platform
