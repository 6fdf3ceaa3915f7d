// Reading the last system error in one place for every platform file.
#include "last_error.hpp"

#ifdef _WIN32
// winsock2.h before windows.h, which would bring in the old winsock.h.
#include <winsock2.h>

#include <windows.h>
#else
#include <cerrno>
#endif

namespace velmora::platform::detail {

std::error_code last_system_error() {
#ifdef _WIN32
    return {static_cast<int>(GetLastError()), std::system_category()};
#else
    return {errno, std::system_category()};
#endif
}

std::error_code last_socket_error() {
#ifdef _WIN32
    return {WSAGetLastError(), std::system_category()};
#else
    return {errno, std::system_category()};
#endif
}

}  // namespace velmora::platform::detail
