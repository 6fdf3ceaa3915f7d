/*
 * Fills a caller's buffer with random bytes from the operating system, using one API per platform
 * chosen at compile time. Each branch asks for bytes, shrinks the span by what it received and
 * loops until the span is empty, so an empty span succeeds without a system call. The first hard
 * failure returns its error code, and the buffer may then be partly filled.
 */
#include "velmora/platform/os_random.hpp"

#include <cerrno>
#include <cstddef>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#pragma comment(lib, "bcrypt.lib")
#elif defined(__APPLE__)
#include <sys/random.h>
#include <unistd.h>
#else
#include <sys/random.h>
#endif

namespace velmora::platform {

std::expected<void, std::error_code> fill_os_random(std::span<std::uint8_t> out) {
#ifdef _WIN32
    // BCryptGenRandom with the system-preferred generator draws from the same source as
    // ProcessPrng and is available without loading bcryptprimitives by name.
    while (!out.empty()) {
        // The length parameter is a 32-bit ULONG, so a larger size_t must be split rather than
        // truncated.
        ULONG chunk = out.size() > 0x10000000 ? 0x10000000 : static_cast<ULONG>(out.size());
        NTSTATUS status = BCryptGenRandom(nullptr, out.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) return std::unexpected(std::error_code(static_cast<int>(status), std::system_category()));
        out = out.subspan(chunk);
    }
#elif defined(__APPLE__)
    while (!out.empty()) {
        std::size_t chunk = out.size() > 256 ? 256 : out.size();  // getentropy's own limit
        if (::getentropy(out.data(), chunk) != 0)
            return std::unexpected(std::error_code(errno, std::system_category()));
        out = out.subspan(chunk);
    }
#else
    while (!out.empty()) {
        // getrandom may return fewer bytes than asked, hence the loop. A signal before any byte
        // arrives gives EINTR, which is simply retried.
        ssize_t n = ::getrandom(out.data(), out.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::error_code(errno, std::system_category()));
        }
        out = out.subspan(static_cast<std::size_t>(n));
    }
#endif
    return {};
}

}  // namespace velmora::platform
