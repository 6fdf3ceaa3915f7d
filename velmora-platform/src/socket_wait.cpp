// poll() on POSIX, WSAPoll on Windows.
#include "velmora/platform/socket_wait.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <cerrno>
#endif

namespace velmora::platform {

// Waits until the socket is reported ready or the time is up, giving true, false or the system's
// error. A hang-up or an error on the socket also counts as ready, so the read that follows has to
// find out which it is.
std::expected<bool, std::error_code> wait_readable(const Socket& socket,
                                                   std::chrono::milliseconds timeout) {
    const int ms = timeout.count() < 0            ? 0
                   : timeout.count() > 0x7fffffff ? 0x7fffffff
                                                  : static_cast<int>(timeout.count());
#ifdef _WIN32
    WSAPOLLFD entry{};
    entry.fd = static_cast<SOCKET>(socket.handle());
    entry.events = POLLRDNORM;
    const int ready = WSAPoll(&entry, 1, ms);
    if (ready < 0)
        return std::unexpected(std::error_code(WSAGetLastError(), std::system_category()));
    return ready > 0;
#else
    pollfd entry{};
    entry.fd = socket.handle();
    entry.events = POLLIN;
    for (;;) {
        const int ready = ::poll(&entry, 1, ms);
        if (ready >= 0) return ready > 0;
        // A signal only restarts the wait, each time with the full time-out again.
        if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
    }
#endif
}

}  // namespace velmora::platform
