// The calling thread's last system error as an error_code: GetLastError() or WSAGetLastError()
// on Windows, errno elsewhere. Private to the platform layer.
#pragma once

#include <system_error>

namespace velmora::platform::detail {

// After a failed file, pipe or process call.
[[nodiscard]] std::error_code last_system_error();
// After a failed socket call (Winsock keeps its own on Windows).
[[nodiscard]] std::error_code last_socket_error();

}  // namespace velmora::platform::detail
