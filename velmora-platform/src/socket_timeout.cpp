// Socket time-outs: SO_SNDTIMEO and SO_RCVTIMEO in each system's form.
#include "socket_timeout.hpp"

#include "last_error.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <sys/time.h>
#endif

namespace velmora::platform::detail {

// Sets one time-out option from a count of milliseconds, converting it to the DWORD that Winsock
// takes or the timeval that POSIX takes. In both forms zero means waiting without limit, so a
// count of 0 has the same effect as no value.
std::error_code set_socket_timeout(Socket::Handle handle, SocketDirection direction,
                                   std::optional<std::uint32_t> milliseconds) {
    const int option = direction == SocketDirection::send ? SO_SNDTIMEO : SO_RCVTIMEO;
#ifdef _WIN32
    const DWORD value = milliseconds ? static_cast<DWORD>(*milliseconds) : 0;
    if (setsockopt(static_cast<SOCKET>(handle), SOL_SOCKET, option,
                   reinterpret_cast<const char*>(&value), sizeof value) != 0)
        return last_socket_error();
#else
    timeval tv{};
    if (milliseconds) {
        // Whole seconds and the rest are split: 1500 gives tv_sec 1 and tv_usec 500000.
        tv.tv_sec = static_cast<time_t>(*milliseconds / 1000);
        tv.tv_usec = static_cast<suseconds_t>((*milliseconds % 1000) * 1000);
    }
    if (setsockopt(handle, SOL_SOCKET, option, &tv, sizeof tv) != 0) return last_socket_error();
#endif
    return {};
}

}  // namespace velmora::platform::detail
