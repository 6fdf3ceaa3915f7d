// POSIX: O_NOFOLLOW openat walks and flock(LOCK_SH | LOCK_NB). Windows has no openat in its
// documented API, so each name is opened by its full path with FILE_FLAG_OPEN_REPARSE_POINT
// and refused when it carries a reparse point; the lock is LockFileEx, shared and failing
// at once.
#include "velmora/platform/folder_handle.hpp"

#include "last_error.hpp"

#include <cerrno>
#include <string>
#include <utility>

#include "velmora/core/try.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#else
#include <sys/mount.h>
#include <sys/param.h>
#endif
#endif

namespace velmora::platform {

namespace {

#ifdef _WIN32
#else
// Opens folders step by step without following links below the starting point, and takes shared
// locks on files found that way. FolderHandle::open gives a starting folder, open_child goes down
// one name, and open_nofollow repeats that from the root of an absolute path.
// SharedFileLock::open_and_lock opens a file inside such a folder and keeps its lock until release
// or destruction. On POSIX each step starts from the folder's descriptor, so renaming a parent
// does not redirect it; on Windows it starts from the stored path_. is_link_refusal and
// is_lock_refusal sort the resulting errors.
std::error_code errno_error() {
    return {errno, std::system_category()};
}

// The `mode` counts only when flags contain O_CREAT. Passing AT_FDCWD as `dir` resolves a relative
// name from the working directory.
int open_retrying(int dir, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
#endif

}  // namespace

bool is_link_refusal(std::error_code code) {
#ifdef _WIN32
    // open_no_reparse returns the first of these codes itself when it meets a reparse point.
    return code == std::error_code(ERROR_CANT_ACCESS_FILE, std::system_category()) ||
           code == std::error_code(ERROR_REPARSE_TAG_INVALID, std::system_category());
#else
    // The category is compared as well as the number, so errors meant to match must be built with
    // system_category, as errno_error does. Some systems answer O_NOFOLLOW on a link with EMLINK
    // in place of ELOOP.
    return code == std::error_code(ELOOP, std::system_category()) ||
           code == std::error_code(EMLINK, std::system_category());
#endif
}

bool is_lock_refusal(std::error_code code) {
#ifdef _WIN32
    // A file already open for writing fails at the open with a sharing violation, while a
    // conflicting lock fails later with a lock violation; both mean that someone else is using it.
    // Only the number is compared here, not the category.
    return code.value() == ERROR_SHARING_VIOLATION || code.value() == ERROR_LOCK_VIOLATION;
#else
    // POSIX allows these two to be different numbers, though on Linux they are the same.
    return code.value() == EWOULDBLOCK || code.value() == EAGAIN;
#endif
}

FolderHandle::~FolderHandle() {
    if (!is_open()) return;
#ifdef _WIN32
    CloseHandle(handle_);
#else
    ::close(handle_);
#endif
}

// The closed value comes from a default-constructed object, so the same code serves both the POSIX
// descriptor and the Windows handle.
FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, FolderHandle().handle_)),
      path_(std::move(other.path_)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        // `old` takes the current handle and closes it at the end of this block, after the new one
        // is in place.
        FolderHandle old(std::move(*this));
        handle_ = std::exchange(other.handle_, FolderHandle().handle_);
        path_ = std::move(other.path_);
    }
    return *this;
}

#ifndef _WIN32

bool FolderHandle::is_open() const {
    return handle_ >= 0;
}

std::expected<FolderHandle, std::error_code> FolderHandle::open(const std::filesystem::path& path) {
    // Links are followed here, in the last name too; open_child and open_nofollow are the ones
    // that refuse them. O_DIRECTORY makes anything but a folder fail.
    const int fd = open_retrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return std::unexpected(errno_error());
    FolderHandle folder;
    folder.handle_ = fd;
    folder.path_ = path;
    return folder;
}

std::expected<FolderHandle, std::error_code> FolderHandle::open_child(std::string_view name) const {
    // A string_view need not end in a zero byte, which the system call requires.
    const std::string text(name);
    // O_NOFOLLOW covers only the last part of a path, so `name` must be a single name without
    // slashes.
    const int fd = open_retrying(handle_, text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) {
        // Linux reports a link opened with O_DIRECTORY | O_NOFOLLOW as "not a folder".
        const int saved = errno;
        struct stat st {};
        // Looks at the name itself, not at what it points to. A link turns into ELOOP so that
        // is_link_refusal recognises it, while a regular file keeps ENOTDIR. errno was saved first
        // because fstatat may change it.
        if (saved == ENOTDIR && ::fstatat(handle_, text.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            return std::unexpected(std::error_code(ELOOP, std::system_category()));
        return std::unexpected(std::error_code(saved, std::system_category()));
    }
    FolderHandle folder;
    folder.handle_ = fd;
    // Only a record on POSIX, where later steps use the descriptor.
    folder.path_ = path_ / text;
    return folder;
}

std::expected<void, std::error_code> FolderHandle::make_child_folder(std::string_view name) const {
    const std::string text(name);
    // The umask cuts these bits, so 022 leaves 0755. An existing name fails with EEXIST, whatever
    // it is.
    if (::mkdirat(handle_, text.c_str(), 0777) != 0) return std::unexpected(errno_error());
    return {};
}

std::expected<void, std::error_code> FolderHandle::create_child_file(std::string_view name) const {
    const std::string text(name);
    // O_EXCL makes an existing name fail, links included, so success means this call created the
    // file. The descriptor is closed at once because only the file's existence is wanted.
    const int fd =
        open_retrying(handle_, text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0) return std::unexpected(errno_error());
    ::close(fd);
    return {};
}

std::expected<FileIdentity, std::error_code> FolderHandle::identity() const {
    struct stat st {};
    if (::fstat(handle_, &st) != 0) return std::unexpected(errno_error());
    // An inode number is unique only within its file system, so the device number has to go with
    // it. Two handles on the same folder give equal pairs.
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

std::expected<DriveKind, std::error_code> FolderHandle::drive_kind() const {
    struct statfs fs {};
    if (::fstatfs(handle_, &fs) != 0) return std::unexpected(errno_error());
#if defined(__linux__)
    // f_type is signed on many Linux targets, so a value such as 0xFF534D42 can be negative where
    // it has 32 bits; the cast lets it match the unsigned labels.
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x6969UL:      // NFS
        case 0x517BUL:      // SMB
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case 0x73757245UL:  // Coda
        case 0x5346414FUL:  // AFS
        case 0x564C:        // NCP
        case 0x01021997UL:  // 9P
        case 0x6B414653UL:  // kAFS
        case 0x47504653UL:  // GPFS
        case 0x013111A8UL:  // IBRIX
        case 0x00C36400UL:  // Ceph
        case 0x0BD00BD0UL:  // Lustre
            return DriveKind::network;
        // Any type not listed above counts as local, so this answer means "not a known network
        // type" and not proof of a local disk.
        default:
            return DriveKind::local;
    }
#else
    return (fs.f_flags & MNT_LOCAL) ? DriveKind::local : DriveKind::network;
#endif
}

SharedFileLock::~SharedFileLock() {
    release();
}

void SharedFileLock::release() {
    // A second release does nothing. Unlocking before closing frees the lock even if a forked
    // child still holds a copy of the descriptor.
    if (handle_ < 0) return;
    (void)::flock(handle_, LOCK_UN);
    ::close(handle_);
    handle_ = -1;
}

bool SharedFileLock::is_open() const {
    return handle_ >= 0;
}

std::expected<SharedFileLock, std::error_code> SharedFileLock::open_and_lock(
    const FolderHandle& folder, std::string_view name) {
    const std::string text(name);
    // Opening a named pipe for reading would wait for a writer; O_NONBLOCK returns at once and
    // lets the type check below refuse it.
    const int fd = open_retrying(folder.handle_, text.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::unexpected(errno_error());
    SharedFileLock lock;
    // From here `lock` owns the descriptor, so each early return below closes it.
    lock.handle_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno_error());
    if (S_ISDIR(st.st_mode))
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    // Pipes, devices and sockets get the same code as a link, so is_link_refusal is true for them
    // as well.
    if (!S_ISREG(st.st_mode))
        return std::unexpected(std::error_code(ELOOP, std::system_category()));
    // Any number of shared holders can coexist, but an exclusive flock held elsewhere makes this
    // fail at once with a code that is_lock_refusal accepts. Only an interrupting signal leads to
    // another try.
    while (::flock(fd, LOCK_SH | LOCK_NB) != 0)
        if (errno != EINTR) return std::unexpected(errno_error());
    return lock;
}

std::expected<void, std::error_code> create_new_file(const std::filesystem::path& path) {
    // Only the last name is protected from links; links in the folders before it are followed.
    const int fd =
        open_retrying(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0) return std::unexpected(errno_error());
    ::close(fd);
    return {};
}

#else  // _WIN32

namespace {

// Opens a name without following a reparse point at it; one that carries one is refused.
std::expected<HANDLE, std::error_code> open_no_reparse(const std::filesystem::path& path,
                                                       DWORD access, DWORD share, DWORD disposition,
                                                       DWORD flags) {
    // The reparse flag opens the link itself and not its target, so its attributes can be examined
    // below. Backup semantics are needed because Windows opens folders only with that flag.
    HANDLE h =
        CreateFileW(path.c_str(), access, share, nullptr, disposition,
                    flags | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(detail::last_system_error());
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(h);
        // This is the code that is_link_refusal looks for.
        return std::unexpected(std::error_code(ERROR_CANT_ACCESS_FILE, std::system_category()));
    }
    return h;
}

}  // namespace

bool FolderHandle::is_open() const {
    return handle_ != nullptr;
}

std::expected<FolderHandle, std::error_code> FolderHandle::open(const std::filesystem::path& path) {
    // Without FILE_FLAG_OPEN_REPARSE_POINT a link at this path is followed, as in the POSIX
    // version.
    HANDLE h = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(detail::last_system_error());
    FolderHandle folder;
    folder.handle_ = h;
    folder.path_ = path;
    return folder;
}

std::expected<FolderHandle, std::error_code> FolderHandle::open_child(std::string_view name) const {
    const auto path = path_ / std::filesystem::path(std::string(name));
    // Delete access is not shared, so others cannot rename or delete this folder while the handle
    // is open. Later steps depend on that, because they reach the folder again through path_.
    VELMORA_TRY_ASSIGN(
        HANDLE h, open_no_reparse(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  OPEN_EXISTING, 0));
    FolderHandle folder;
    folder.handle_ = h;
    folder.path_ = path;
    return folder;
}

std::expected<void, std::error_code> FolderHandle::make_child_folder(std::string_view name) const {
    const auto path = path_ / std::filesystem::path(std::string(name));
    if (!CreateDirectoryW(path.c_str(), nullptr)) {
        // Translated to the portable code, so callers can test for file_exists on both platforms.
        if (GetLastError() == ERROR_ALREADY_EXISTS)
            return std::unexpected(std::make_error_code(std::errc::file_exists));
        return std::unexpected(detail::last_system_error());
    }
    return {};
}

std::expected<void, std::error_code> FolderHandle::create_child_file(std::string_view name) const {
    return create_new_file(path_ / std::filesystem::path(std::string(name)));
}

std::expected<FileIdentity, std::error_code> FolderHandle::identity() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle_, &info))
        return std::unexpected(detail::last_system_error());
    // Joins two 32-bit halves into one number: high 1 and low 2 give 4294967298. The volume serial
    // number is needed because file indexes are unique only within a volume.
    return FileIdentity{
        info.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::expected<DriveKind, std::error_code> FolderHandle::drive_kind() const {
    std::wstring final_path(1024, L'\0');
    const DWORD n =
        GetFinalPathNameByHandleW(handle_, final_path.data(), static_cast<DWORD>(final_path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // On success the count leaves out the terminating zero; when the buffer is too small it is the
    // size needed. So a count of 1024 or more means that the path did not fit.
    if (n == 0 || n >= final_path.size()) return std::unexpected(detail::last_system_error());
    final_path.resize(n);
    const auto root = std::filesystem::path(final_path).root_path();
    switch (GetDriveTypeW(root.c_str())) {
        case DRIVE_REMOVABLE:
        case DRIVE_FIXED:
        case DRIVE_CDROM:
        case DRIVE_RAMDISK:
            return DriveKind::local;
        case DRIVE_REMOTE:
            return DriveKind::network;
        // Windows can fail to classify a root, so callers must handle a third answer that the
        // POSIX version never gives.
        default:
            return DriveKind::unknown;
    }
}

SharedFileLock::~SharedFileLock() {
    release();
}

void SharedFileLock::release() {
    if (handle_ == nullptr) return;
    OVERLAPPED overlapped{};
    // The range must be exactly the one locked in open_and_lock: offset zero and both length
    // halves at MAXDWORD.
    UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &overlapped);
    CloseHandle(handle_);
    handle_ = nullptr;
}

bool SharedFileLock::is_open() const {
    return handle_ != nullptr;
}

std::expected<SharedFileLock, std::error_code> SharedFileLock::open_and_lock(
    const FolderHandle& folder, std::string_view name) {
    const auto path = folder.path_ / std::filesystem::path(std::string(name));
    // Sharing only reads refuses new writers while the lock object lives, and makes this open fail
    // if someone already has the file open for writing.
    VELMORA_TRY_ASSIGN(HANDLE h,
                       open_no_reparse(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
    SharedFileLock lock;
    // Owned before the checks, so an early return closes the handle. release then also tries to
    // unlock a range that was never locked; that call fails and its result is ignored.
    lock.handle_ = h;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return std::unexpected(detail::last_system_error());
    // Needed because open_no_reparse can open folders as well as files.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    OVERLAPPED overlapped{};
    // Leaving out LOCKFILE_EXCLUSIVE_LOCK is what makes the lock shared.
    if (!LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &overlapped))
        return std::unexpected(detail::last_system_error());
    return lock;
}

std::expected<void, std::error_code> create_new_file(const std::filesystem::path& path) {
    HANDLE h = CreateFileW(
        path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // CreateFileW reports a taken name with this code, unlike CreateDirectoryW, which uses
        // ERROR_ALREADY_EXISTS.
        if (GetLastError() == ERROR_FILE_EXISTS)
            return std::unexpected(std::make_error_code(std::errc::file_exists));
        return std::unexpected(detail::last_system_error());
    }
    CloseHandle(h);
    return {};
}

#endif

// Folder by folder from the root, so no link on the way is followed.
std::expected<FolderHandle, std::error_code> FolderHandle::open_nofollow(
    const std::filesystem::path& absolute) {
    // The walk has to begin at a root, so a relative path is refused and not resolved against the
    // working directory.
    if (!absolute.is_absolute())
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    auto current = open(absolute.root_path());
    if (!current) return current;
    // For "/srv/data/logs" this opens "/", then "srv", "data" and "logs", each from the one
    // before. Assigning the child to `current` closes its parent, so few handles are open at a
    // time.
    for (const auto& part : absolute.relative_path()) {
        // A trailing slash yields an empty last part, which names no further folder.
        if (part.empty()) continue;
        auto next = current->open_child(part.string());
        // The first failure ends the walk with the child's own error, so a link anywhere on the
        // way reaches the caller as a link refusal.
        if (!next) return next;
        *current = std::move(*next);
    }
    // Puts back the caller's own spelling in place of the path joined up part by part.
    current->path_ = absolute;
    return current;
}

SharedFileLock::SharedFileLock(SharedFileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, SharedFileLock().handle_)) {}

SharedFileLock& SharedFileLock::operator=(SharedFileLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is given up before the other one is taken over; the self-test above
        // keeps an object from releasing its own lock.
        release();
        handle_ = std::exchange(other.handle_, SharedFileLock().handle_);
    }
    return *this;
}

}  // namespace velmora::platform
