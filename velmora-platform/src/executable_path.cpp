// The running program's path: /proc/self/exe on Linux, the module file name on Windows,
// _NSGetExecutablePath on macOS.
#include "velmora/platform/executable_path.hpp"

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#include <cstdint>
#endif

namespace velmora::platform {

// Asks the operating system for the running program's file and returns its path or an error code.
// Windows needs a growing buffer, macOS reports the size it needs, and other systems are read
// through a /proc link.
std::expected<std::filesystem::path, std::error_code> executable_path() {
#ifdef _WIN32
    std::vector<wchar_t> buffer(512);
    for (;;) {
        const DWORD got =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (got == 0)
            return std::unexpected(
                std::error_code(static_cast<int>(GetLastError()), std::system_category()));
        // A truncated name returns the full buffer size, so only a smaller count is complete. The
        // buffer doubles from 512 up to 32768 before giving up.
        if (got < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), got));
        if (buffer.size() >= 32768)
            return std::unexpected(std::make_error_code(std::errc::filename_too_long));
        buffer.resize(buffer.size() * 2);
    }
#elif defined(__APPLE__)
    std::uint32_t size = 0;
    // With no buffer, this call only stores the needed size.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1);
    if (_NSGetExecutablePath(buffer.data(), &size) != 0)
        return std::unexpected(std::make_error_code(std::errc::filename_too_long));
    std::error_code ec;
    // The reported path may contain symbolic links, which canonical resolves.
    auto resolved = std::filesystem::canonical(buffer.data(), ec);
    if (ec) return std::unexpected(ec);
    return resolved;
#else
    std::error_code ec;
    auto resolved = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec);
    return resolved;
#endif
}

}  // namespace velmora::platform
