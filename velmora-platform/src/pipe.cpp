// Anonymous pipes for a child's standard streams, each end closed by its one owner.
#include "velmora/platform/pipe.hpp"

#include "last_error.hpp"

#include <cerrno>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace velmora::platform {

namespace {
#ifdef _WIN32
#else

// A write to a pipe whose reader is gone must come back as EPIPE, not end the process.
void ignore_sigpipe_once() {
    static const bool done = [] {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        struct sigaction old {};
        // A handler the program installed itself is kept; only the default action, which ends the
        // process, is replaced. The static makes this happen once, on the first write.
        if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
            (void)sigaction(SIGPIPE, &action, nullptr);
        return true;
    }();
    (void)done;
}
#endif
}  // namespace

PipeHandle invalid_pipe_handle() {
#ifdef _WIN32
    return INVALID_HANDLE_VALUE;
#else
    return -1;
#endif
}

// Closes what this end held before taking the other's handle, which release() leaves invalid, so a
// handle keeps one owner. Without the self check, moving an end onto itself would close it.
PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.release();
    }
    return *this;
}

PipeHandle PipeEnd::release() {
    return std::exchange(handle_, invalid_pipe_handle());
}

void PipeEnd::close() {
    if (!is_open()) return;
#ifdef _WIN32
    CloseHandle(handle_);
#else
    ::close(handle_);
#endif
    // Marks the end closed, so a second close() returns early instead of closing a number the
    // system may have given to something else by then.
    handle_ = invalid_pipe_handle();
}

std::expected<std::size_t, std::error_code> PipeReader::read_some(std::span<std::byte> buffer) {
    if (!end_.is_open())
        return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
#ifdef _WIN32
    DWORD chunk = buffer.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(buffer.size());
    DWORD got = 0;
    if (!ReadFile(end_.native(), buffer.data(), chunk, &got, nullptr)) {
        // Windows reports a pipe whose writers are gone as an error; it becomes 0 to match what
        // read() gives at end of file.
        if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
        return std::unexpected(detail::last_system_error());
    }
    return got;
#else
    for (;;) {
        const ssize_t n = ::read(end_.native(), buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(detail::last_system_error());
    }
#endif
}

// Loops because one call may take only part of the bytes. An error can come after some have gone
// out, and how many is not reported. An empty span succeeds without a system call.
std::expected<void, std::error_code> PipeWriter::write_all(std::span<const std::byte> bytes) {
    if (!end_.is_open())
        return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    while (!bytes.empty()) {
#ifdef _WIN32
        // WriteFile takes a 32-bit length, so 600 MiB is offered in pieces of at most 256 MiB:
        // 256, 256, then 88 if each is taken whole.
        DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(end_.native(), bytes.data(), chunk, &written, nullptr)) {
            if (GetLastError() == ERROR_NO_DATA || GetLastError() == ERROR_BROKEN_PIPE)
                return std::unexpected(std::make_error_code(std::errc::broken_pipe));
            return std::unexpected(detail::last_system_error());
        }
        const std::size_t n = written;
#else
        ignore_sigpipe_once();
        const ssize_t n = ::write(end_.native(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(detail::last_system_error());
        }
#endif
        // No progress would repeat the loop forever, so it counts as an error.
        if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<Pipe, std::error_code> make_pipe() {
#ifdef _WIN32
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    // Null attributes make both ends non-inheritable; Child::spawn then marks just the child's
    // end.
    if (!CreatePipe(&read_end, &write_end, nullptr, 0))
        return std::unexpected(detail::last_system_error());
    return Pipe{PipeReader(PipeEnd(read_end)), PipeWriter(PipeEnd(write_end))};
#else
    int fds[2];
#if defined(__linux__)
    // O_CLOEXEC keeps both ends out of other programs we start; a stray copy of the write end
    // would keep the reader from ever seeing the end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(detail::last_system_error());
#else
    if (::pipe(fds) != 0) return std::unexpected(detail::last_system_error());
    (void)::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    (void)::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
    return Pipe{PipeReader(PipeEnd(fds[0])), PipeWriter(PipeEnd(fds[1]))};
#endif
}

}  // namespace velmora::platform
