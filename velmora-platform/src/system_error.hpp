// The calling thread's last operating-system error as a std::error_code, for the platform
// layer's own files.
#pragma once

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace velmora::platform::detail {

#ifdef _WIN32
inline std::error_code last_error() {
    return {static_cast<int>(GetLastError()), std::system_category()};
}
#else
inline std::error_code last_error() {
    return {errno, std::system_category()};
}
#endif

}  // namespace velmora::platform::detail
