// Standard input through read(0) or ReadFile on the standard input handle.
#include "velmora/platform/standard_input.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#include <cerrno>
#endif

namespace velmora::platform {

// Reads one chunk of standard input, as much as a single system call delivers, so callers must
// expect short reads. A result of 0 stands for the end of input.
std::expected<std::size_t, std::error_code> read_standard_input(std::span<std::byte> buffer) {
#ifdef _WIN32
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    // A process without a standard input handle sees an empty input, not an error.
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return 0;
    DWORD got = 0;
    const DWORD want = buffer.size() > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(buffer.size());
    if (!ReadFile(in, buffer.data(), want, &got, nullptr)) {
        const DWORD error = GetLastError();
        // ReadFile reports a pipe whose writer has closed as an error, while read() gives 0; this
        // makes both look alike.
        if (error == ERROR_BROKEN_PIPE) return 0;
        return std::unexpected(std::error_code(static_cast<int>(error), std::system_category()));
    }
    return got;
#else
    for (;;) {
        const auto got = ::read(0, buffer.data(), buffer.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
    }
#endif
}

}  // namespace velmora::platform
