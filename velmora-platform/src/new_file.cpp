#include "velmora/platform/new_file.hpp"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmora::platform {

namespace {

#ifdef _WIN32
using Handle = HANDLE;
const Handle no_handle = INVALID_HANDLE_VALUE;
std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }
void close_handle(Handle h) { CloseHandle(h); }
#else
using Handle = int;
constexpr Handle no_handle = -1;
std::error_code last_error() { return {errno, std::system_category()}; }
void close_handle(Handle h) { ::close(h); }
#endif

// Owns the new file's handle; unless kept, the file goes away with it.
class NewFile {
public:
    NewFile(const std::filesystem::path& path, Handle handle) : path_(path), handle_(handle) {}
    ~NewFile() {
        if (handle_ != no_handle) close_handle(handle_);
        if (!kept_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    std::expected<void, std::error_code> write_sync_close(std::span<const std::byte> bytes) {
        while (!bytes.empty()) {
#ifdef _WIN32
            DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
            DWORD written = 0;
            if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr)) return std::unexpected(last_error());
            std::size_t n = written;
#else
            ssize_t n = ::write(handle_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(last_error());
            }
#endif
            if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
#ifdef _WIN32
        if (!FlushFileBuffers(handle_)) return std::unexpected(last_error());
        Handle h = handle_;
        handle_ = no_handle;
        if (!CloseHandle(h)) return std::unexpected(last_error());
#else
#if defined(__APPLE__)
        if (::fcntl(handle_, F_FULLFSYNC) != 0 && ::fsync(handle_) != 0) return std::unexpected(last_error());
#else
        if (::fdatasync(handle_) != 0) return std::unexpected(last_error());
#endif
        Handle h = handle_;
        handle_ = no_handle;
        if (::close(h) != 0 && errno != EINTR) return std::unexpected(last_error());
#endif
        kept_ = true;
        return {};
    }

private:
    std::filesystem::path path_;
    Handle handle_;
    bool kept_ = false;
};

}  // namespace

std::expected<void, std::error_code> write_new_private_file(const std::filesystem::path& path,
                                                            std::span<const std::byte> bytes) {
#ifdef _WIN32
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
#else
    int h;
    // O_EXCL with O_CREAT refuses any existing name, a dangling symbolic link included.
    do {
        h = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    } while (h < 0 && errno == EINTR);
    if (h < 0) return std::unexpected(last_error());
#endif
    NewFile file(path, h);
#ifndef _WIN32
    // The mode given to open passes through the umask, which can only take bits away; set it
    // exactly so a permissive umask cannot matter and a strict one does not lock the owner out.
    if (::fchmod(h, S_IRUSR | S_IWUSR) != 0) return std::unexpected(last_error());
#endif
    return file.write_sync_close(bytes);
}

}  // namespace velmora::platform
