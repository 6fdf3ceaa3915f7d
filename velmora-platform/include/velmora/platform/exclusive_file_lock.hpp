// An exclusive lock on a whole file that fails at once when another process holds it. The
// lock lives as long as the open handle, and the system drops it when the process ends, also
// after a crash. On POSIX it is flock(), so it does not mix with fcntl() record locks.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace velmora::platform {

class ExclusiveFileLock {
  public:
    struct Failure {
        enum class Kind { held_elsewhere, open, lock } kind;
        std::error_code error;
    };

    ExclusiveFileLock() = default;
    ~ExclusiveFileLock();
    ExclusiveFileLock(ExclusiveFileLock&& other) noexcept;
    ExclusiveFileLock& operator=(ExclusiveFileLock&& other) noexcept;
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

    // Opens `path` for writing (created when missing, never truncated, shared with other
    // openers) and takes the lock without waiting.
    [[nodiscard]] static std::expected<ExclusiveFileLock, Failure> try_lock(
        const std::filesystem::path& path);

    [[nodiscard]] bool is_held() const;

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace velmora::platform
