// What a server needs of a socket beyond sending and receiving: a send time-out, closing
// the sending side alone, and waiting until a socket has something to read or its peer has
// gone, so a connection can be wound down without losing its answer or held after its
// client left.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <system_error>

#include "velmora/platform/socket.hpp"

namespace velmora::platform {

// Send time-out in milliseconds; nothing means no time-out. A send that stays blocked that
// long fails with a time-out error.
[[nodiscard]] std::error_code set_send_timeout(Socket& socket,
                                               std::optional<std::uint32_t> milliseconds);

// Ends the sending side: the peer reads end of stream after what was sent; receiving goes on.
void shutdown_send(Socket& socket);

// Waits at most `timeout` until the socket is readable (data, end of stream or an error);
// false when the time ran out. A listening socket is readable when a connection waits.
[[nodiscard]] std::expected<bool, std::error_code> wait_readable(const Socket& socket,
                                                                 std::chrono::milliseconds timeout);

// Without waiting: true when the peer has closed or reset the connection. Data waiting to
// be read does not count as gone.
[[nodiscard]] bool peer_has_gone(const Socket& socket);

}  // namespace velmora::platform
