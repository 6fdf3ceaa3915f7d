/*
 * Finds the path of the running executable by asking the system: GetModuleFileNameW on Windows,
 * _NSGetExecutablePath on macOS and the /proc/self/exe link elsewhere. Failure gives no value.
 */
#include "velmora/platform/own_program.hpp"

#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace velmora::platform {

std::optional<std::filesystem::path> own_program_path() {
#ifdef _WIN32
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int tries = 0; tries < 8; ++tries) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        // A full buffer means the path was cut, so it doubles and asks again: 260, 520 and so on
        // up to 33280 characters on the eighth try.
        if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
        buffer.resize(buffer.size() * 2);
    }
    return std::nullopt;
#elif defined(__APPLE__)
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1);
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
    return std::filesystem::path(buffer.data());
#else
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
#endif
}

}  // namespace velmora::platform
