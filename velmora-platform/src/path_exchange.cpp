// Swapping two paths in one step: renameat2's exchange on Linux, renamex_np's swap on macOS, else
// not supported.
#include "velmora/platform/path_exchange.hpp"

#include <cerrno>

#if defined(__linux__)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(__APPLE__)
#include <stdio.h>
#endif

namespace velmora::platform {

std::expected<void, std::error_code> exchange_paths(const std::filesystem::path& a,
                                                    const std::filesystem::path& b) {
#if defined(__linux__) && defined(SYS_renameat2)
    // Through syscall(): glibc's renameat2 wrapper is newer than some systems we build on.
    if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
        return {};
    if (errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
        return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
    return std::unexpected(std::error_code(errno, std::system_category()));
#elif defined(__APPLE__)
    if (::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0) return {};
    if (errno == ENOTSUP || errno == EINVAL)
        return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
    return std::unexpected(std::error_code(errno, std::system_category()));
#else
    (void)a;
    (void)b;
    return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
#endif
}

}  // namespace velmora::platform
