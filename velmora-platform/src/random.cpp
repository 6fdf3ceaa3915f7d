// The operating system's cryptographic random bytes.
#include "velmora/platform/random.hpp"

#include <cerrno>

#if defined(_WIN32)
// windows.h first: bcrypt.h uses its types.
#include <windows.h>

#include <bcrypt.h>
#if defined(_MSC_VER)
#pragma comment(lib, "bcrypt")
#endif
#elif defined(__linux__)
#include <sys/random.h>
#else
#include <unistd.h>
#endif

namespace velmora::platform {

// Fills the whole span or returns an error; after an error the front part may already be written,
// so the buffer must not be used. Each system's loop shrinks the span from the front until nothing
// is left, and an empty span succeeds without a system call.
std::expected<void, std::error_code> fill_os_random(std::span<std::byte> bytes) {
#if defined(_WIN32)
    // BCryptGenRandom takes a ULONG count; hand it the buffer in pieces that fit.
    while (!bytes.empty()) {
        const auto n = bytes.size() > 0x40000000u ? std::size_t{0x40000000u} : bytes.size();
        const NTSTATUS status =
            BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(n),
                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0)
            return std::unexpected(
                std::error_code(static_cast<int>(status), std::system_category()));
        bytes = bytes.subspan(n);
    }
    return {};
#elif defined(__linux__)
    while (!bytes.empty()) {
        // With flags 0 the call waits until the kernel's pool is first initialised. It may return
        // fewer bytes than asked, so the span moves on by the count returned.
        const ssize_t got = ::getrandom(bytes.data(), bytes.size(), 0);
        if (got < 0) {
            // A signal came before any byte was written, so the same request is repeated.
            if (errno == EINTR) continue;
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        // Without this a result of 0 would leave the span unchanged and the loop would never end.
        if (got == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
        bytes = bytes.subspan(static_cast<std::size_t>(got));
    }
    return {};
#else
    // getentropy serves at most 256 bytes a call.
    while (!bytes.empty()) {
        // A larger request fails outright instead of being cut short. A span of 600 bytes goes out
        // as 256, 256 and 88.
        const auto n = bytes.size() > 256 ? std::size_t{256} : bytes.size();
        if (::getentropy(bytes.data(), n) != 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        bytes = bytes.subspan(n);
    }
    return {};
#endif
}

}  // namespace velmora::platform
