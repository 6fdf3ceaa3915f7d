// The open-file owner and whole-file reads, on POSIX and Windows.
#include "velmora/platform/file.hpp"

#include "last_error.hpp"

#include <cerrno>

#include "velmora/core/try.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmora::platform {

// Owns one open file and offers creating, reading, writing, syncing and closing, with failures
// returned as std::error_code. The static open functions wrap a fresh handle in a File, and moving
// leaves the source at invalid_handle. close stores that same value before it calls the system, so
// a handle is closed at most once. The destructor closes too but drops the error, so a caller who
// needs to know about a failed close must call close first.
File::~File() {
    (void)close();
}

File::File(File&& other) noexcept : handle_(other.handle_) {
    other.handle_ = invalid_handle;
}

File& File::operator=(File&& other) noexcept {
    // Without this test, self-assignment would close the very handle it is meant to keep.
    if (this != &other) {
        (void)close();
        handle_ = other.handle_;
        other.handle_ = invalid_handle;
    }
    return *this;
}

namespace {

#ifdef _WIN32
std::expected<HANDLE, std::error_code> open_existing(const std::filesystem::path& path,
                                                     DWORD access, DWORD share) {
    HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(detail::last_system_error());
    return h;
}
#else
std::expected<int, std::error_code> open_existing(const std::filesystem::path& path) {
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor out of programs this process starts, and a signal
        // arriving during open only causes another try.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(detail::last_system_error());
    return fd;
}
#endif

}  // namespace

std::expected<File, std::error_code> File::open_read(const std::filesystem::path& path) {
#ifdef _WIN32
    // Delete access is not shared here, so others cannot delete or rename the file while it is
    // open for reading; open_to_sync does allow that.
    VELMORA_TRY_ASSIGN(HANDLE h,
                       open_existing(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
    return File(h);
#else
    VELMORA_TRY_ASSIGN(int fd, open_existing(path));
    return File(fd);
#endif
}

std::expected<File, std::error_code> File::open_to_sync(const std::filesystem::path& path) {
#ifdef _WIN32
    // FlushFileBuffers needs a handle with write access.
    VELMORA_TRY_ASSIGN(
        HANDLE h,
        open_existing(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    return File(h);
#else
    // A read-only handle can flush here, so read-only files can be synced too.
    VELMORA_TRY_ASSIGN(int fd, open_existing(path));
    return File(fd);
#endif
}

std::expected<File, std::error_code> File::create_exclusive(
    const std::filesystem::path& path, std::optional<std::filesystem::perms> mode) {
#ifdef _WIN32
    (void)mode;
    // CREATE_NEW refuses an existing name, and a share mode of 0 keeps other opens out until this
    // handle is closed.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(detail::last_system_error());
    return File(h);
#else
    // Without a mode the usual 0666 applies, cut by the umask. With mode 0640 and umask 077, open
    // creates the file as 0600 and the fchmod below makes it 0640.
    const mode_t bits = mode ? static_cast<mode_t>(*mode) & 07777 : 0666;
    int fd;
    // O_EXCL with O_CREAT refuses any existing name, a dangling symbolic link included.
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(detail::last_system_error());
    // Owned from here on, so each return below either passes the descriptor on or closes it.
    File file(fd);
    // The umask can only take bits away, so the file was never wider than `mode`; setting it
    // exactly keeps a strict umask from locking the owner out or dropping the group's read.
    if (mode && ::fchmod(fd, bits) != 0) {
        // Saved before close and unlink can change errno. The new file is removed so that a failed
        // call leaves nothing behind with the wrong permissions.
        auto error = detail::last_system_error();
        (void)file.close();
        ::unlink(path.c_str());
        return std::unexpected(error);
    }
    return file;
#endif
}

std::expected<std::size_t, std::error_code> File::read_some(std::span<std::byte> buffer) {
#ifdef _WIN32
    // ReadFile takes a 32-bit length, so one call asks for at most 1 GiB; a 5 GiB buffer gets no
    // more than its first 1 GiB filled.
    DWORD chunk = buffer.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(buffer.size());
    DWORD got = 0;
    if (!ReadFile(handle_, buffer.data(), chunk, &got, nullptr))
        return std::unexpected(detail::last_system_error());
    return got;
#else
    for (;;) {
        ssize_t got = ::read(handle_, buffer.data(), buffer.size());
        // The count may be smaller than the buffer. Zero means end of file, provided the buffer
        // was not empty.
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return std::unexpected(detail::last_system_error());
    }
#endif
}

std::expected<void, std::error_code> File::write_all(std::span<const std::byte> bytes) {
    // One call may write only part of the bytes: if 4 of 10 are written, the next round starts at
    // the fifth with 6 left. Empty input succeeds without a system call.
    while (!bytes.empty()) {
#ifdef _WIN32
        DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr))
            return std::unexpected(detail::last_system_error());
        std::size_t n = written;
#else
        ssize_t n = ::write(handle_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(detail::last_system_error());
        }
#endif
        // A write that makes no progress would otherwise repeat forever.
        if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, std::error_code> File::sync() {
#ifdef _WIN32
    if (!FlushFileBuffers(handle_)) return std::unexpected(detail::last_system_error());
#elif defined(__APPLE__)
    // On macOS fsync can leave data in the drive's own cache, while F_FULLFSYNC asks the drive to
    // flush it. fsync is the fallback for file systems that refuse the stronger request.
    if (::fcntl(handle_, F_FULLFSYNC) != 0 && ::fsync(handle_) != 0)
        return std::unexpected(detail::last_system_error());
#else
    if (::fsync(handle_) != 0) return std::unexpected(detail::last_system_error());
#endif
    return {};
}

std::expected<void, std::error_code> File::set_permissions(std::filesystem::perms perms) {
#ifdef _WIN32
    // Windows keeps only the read-only flag of what std::filesystem calls permissions.
    (void)perms;
    return {};
#else
    // fchmod ignores the umask, so the bits are set exactly as given.
    if (::fchmod(handle_, static_cast<mode_t>(perms) & 07777) != 0)
        return std::unexpected(detail::last_system_error());
    return {};
#endif
}

std::expected<void, std::error_code> File::close() {
    // A repeated close, or one on a moved-from object, succeeds and does nothing.
    if (handle_ == invalid_handle) return {};
    Handle h = handle_;
    handle_ = invalid_handle;
#ifdef _WIN32
    if (!CloseHandle(h)) return std::unexpected(detail::last_system_error());
#else
    // EINTR counts as closed: Linux has already released the descriptor by then, and a second
    // close could hit one that another thread has just been given.
    if (::close(h) != 0 && errno != EINTR) return std::unexpected(detail::last_system_error());
#endif
    return {};
}

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
    VELMORA_TRY_ASSIGN(File file, File::open_read(path));
    std::string bytes;
    std::byte chunk[65536];
    for (;;) {
        // Reads until end of file without asking for the size first, so files that report size 0,
        // as many under /proc do, still come back whole.
        VELMORA_TRY_ASSIGN(const std::size_t got, file.read_some(chunk));
        if (got == 0) return bytes;
        bytes.append(reinterpret_cast<const char*>(chunk), got);
    }
}

bool is_missing_file_error(std::error_code code) {
    // For "a/b" where "a" is a regular file, the system answers "not a directory"; "b" cannot
    // exist there, so that counts as missing too.
    return code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory;
}

std::expected<File::Access, std::error_code> File::access() const {
#ifdef _WIN32
    return Access{};
#else
    struct stat info {};
    if (::fstat(handle_, &info) != 0)
        return std::unexpected(std::error_code(errno, std::system_category()));
    // The first value tells whether the effective user owns the file, the second whether group or
    // others may write: true for 0664, false for 0644.
    return Access{info.st_uid == ::geteuid(), (info.st_mode & (S_IWGRP | S_IWOTH)) != 0};
#endif
}

std::uint32_t process_id() {
#ifdef _WIN32
    return static_cast<std::uint32_t>(GetCurrentProcessId());
#else
    return static_cast<std::uint32_t>(::getpid());
#endif
}

}  // namespace velmora::platform
