// The send and receive time-outs of a socket, set one way for both. Private to the platform
// layer.
#pragma once

#include <cstdint>
#include <optional>
#include <system_error>

#include "velmora/platform/socket.hpp"

namespace velmora::platform::detail {

enum class SocketDirection { send, receive };

// Milliseconds; nothing means no time-out.
[[nodiscard]] std::error_code set_socket_timeout(Socket::Handle handle, SocketDirection direction,
                                                 std::optional<std::uint32_t> milliseconds);

}  // namespace velmora::platform::detail
