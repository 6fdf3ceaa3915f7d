// Waiting for a socket to have data, so a reader can measure its own time-out on an
// injected clock instead of the socket's.
#pragma once

#include <chrono>
#include <expected>
#include <system_error>

#include "velmora/platform/socket.hpp"

namespace velmora::platform {

// True when `socket` has data (or the peer closed) within `timeout`; false when it passed.
[[nodiscard]] std::expected<bool, std::error_code> wait_readable(const Socket& socket,
                                                                 std::chrono::milliseconds timeout);

}  // namespace velmora::platform
