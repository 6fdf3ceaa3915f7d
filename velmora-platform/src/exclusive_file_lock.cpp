// flock(LOCK_EX | LOCK_NB) on POSIX, LockFileEx(EXCLUSIVE | FAIL_IMMEDIATELY) on Windows.
#include "velmora/platform/exclusive_file_lock.hpp"

#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace velmora::platform {

#ifdef _WIN32

// Holds an exclusive lock on a file for as long as the owning object lives. try_lock opens the
// file, creating it if needed, asks for the lock without waiting, and stores the handle in an
// object only once the lock is granted. Moving passes the handle on and leaves the source empty,
// and closing the handle is what drops the lock. A refusal because someone else holds the lock is
// reported apart from open errors and other lock errors.
ExclusiveFileLock::~ExclusiveFileLock() {
    if (handle_ != nullptr) CloseHandle(handle_);
}

ExclusiveFileLock::ExclusiveFileLock(ExclusiveFileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

ExclusiveFileLock& ExclusiveFileLock::operator=(ExclusiveFileLock&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) CloseHandle(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

bool ExclusiveFileLock::is_held() const {
    return handle_ != nullptr;
}

std::expected<ExclusiveFileLock, ExclusiveFileLock::Failure> ExclusiveFileLock::try_lock(
    const std::filesystem::path& path) {
    // Full sharing lets a second process open the file too, so contention shows up at LockFileEx
    // as held_elsewhere and not as an open failure.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::unexpected(
            Failure{Failure::Kind::open,
                    std::error_code(static_cast<int>(GetLastError()), std::system_category())});
    }
    OVERLAPPED whole{};
    // Offset zero with both length halves at their maximum covers the whole file, even an empty
    // one.
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFF,
                    0xFFFFFFFF, &whole)) {
        // Read before CloseHandle, which may change the last error.
        const DWORD error = GetLastError();
        CloseHandle(handle);
        const auto kind =
            error == ERROR_LOCK_VIOLATION ? Failure::Kind::held_elsewhere : Failure::Kind::lock;
        return std::unexpected(
            Failure{kind, std::error_code(static_cast<int>(error), std::system_category())});
    }
    ExclusiveFileLock lock;
    lock.handle_ = handle;
    return lock;
}

#else

ExclusiveFileLock::~ExclusiveFileLock() {
    if (fd_ >= 0) ::close(fd_);
}

ExclusiveFileLock::ExclusiveFileLock(ExclusiveFileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

ExclusiveFileLock& ExclusiveFileLock::operator=(ExclusiveFileLock&& other) noexcept {
    if (this != &other) {
        // Drops the lock this object already held before taking over the other one.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool ExclusiveFileLock::is_held() const {
    return fd_ >= 0;
}

std::expected<ExclusiveFileLock, ExclusiveFileLock::Failure> ExclusiveFileLock::try_lock(
    const std::filesystem::path& path) {
    int fd = -1;
    do {
        // The lock belongs to the open file description, so a descriptor inherited by a started
        // program would keep it alive; O_CLOEXEC prevents that. Existing contents stay, as O_TRUNC
        // is not given.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::unexpected(
            Failure{Failure::Kind::open, std::error_code(errno, std::generic_category())});
    int locked = -1;
    do {
        // A second try_lock on the same path is refused even within this process, because each
        // open makes its own description.
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        ::close(fd);
        const auto kind =
            error == EWOULDBLOCK ? Failure::Kind::held_elsewhere : Failure::Kind::lock;
        return std::unexpected(Failure{kind, std::error_code(error, std::generic_category())});
    }
    ExclusiveFileLock lock;
    lock.fd_ = fd;
    return lock;
}

#endif

}  // namespace velmora::platform
