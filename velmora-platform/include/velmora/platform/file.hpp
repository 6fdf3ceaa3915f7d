// The platform layer's file calls: the few operations std::filesystem and iostreams do not
// offer (flushing to storage, copying permissions onto an open file, the process id).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace velmora::platform {

// Readable and writable by the owner only: for files that hold secrets.
inline constexpr std::filesystem::perms owner_only_permissions =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// An open file that is closed when its owner goes away.
class File {
  public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens an existing file for reading.
    [[nodiscard]] static std::expected<File, std::error_code> open_read(
        const std::filesystem::path& path);
    // Creates a file that must not exist yet: anything at the path, a link included (even one
    // whose target is missing), is file_exists and is never opened or followed. With `mode`
    // the file never has more permissions than that and ends with exactly those, whatever the
    // umask; without, it takes the process's default (0666 less the umask). On Windows the
    // folder's inherited access applies.
    [[nodiscard]] static std::expected<File, std::error_code> create_exclusive(
        const std::filesystem::path& path, std::optional<std::filesystem::perms> mode);

    // Opens an existing file only to flush it to storage: read access where the system can
    // flush through that (so read-only files can be flushed), write access on Windows.
    [[nodiscard]] static std::expected<File, std::error_code> open_to_sync(
        const std::filesystem::path& path);

    // Reads what is there up to the buffer's size; 0 at the end of the file. Interrupted reads
    // are repeated.
    [[nodiscard]] std::expected<std::size_t, std::error_code> read_some(
        std::span<std::byte> buffer);
    // Writes every byte: interrupted writes are repeated, a write that takes nothing fails.
    [[nodiscard]] std::expected<void, std::error_code> write_all(std::span<const std::byte> bytes);
    // Flushes the file's data and metadata through to the storage device.
    [[nodiscard]] std::expected<void, std::error_code> sync();
    [[nodiscard]] std::expected<void, std::error_code> set_permissions(
        std::filesystem::perms perms);
    [[nodiscard]] std::expected<void, std::error_code> close();
    // Who may change the open file: whether this process's user owns it, and whether users
    // other than its owner (its group or everyone) may write to it. On Windows, where access
    // lists decide, the file reads as ours and closed to others.
    struct Access {
        bool owned_by_us = true;
        bool writable_by_others = false;
    };
    [[nodiscard]] std::expected<Access, std::error_code> access() const;

    [[nodiscard]] bool is_open() const { return handle_ != invalid_handle; }

  private:
#ifdef _WIN32
    using Handle = void*;
    static inline const Handle invalid_handle = reinterpret_cast<void*>(-1);
#else
    using Handle = int;
    static constexpr Handle invalid_handle = -1;
#endif
    explicit File(Handle handle) : handle_(handle) {}
    Handle handle_ = invalid_handle;
};

[[nodiscard]] std::uint32_t process_id();

// Every byte of a file, or the system's error for opening or reading it (a folder is
// is_a_directory), so callers can tell a missing file from an unreadable one.
[[nodiscard]] std::expected<std::string, std::error_code> read_whole_file(
    const std::filesystem::path& path);

// True for the errors that mean nothing is at the path.
[[nodiscard]] bool is_missing_file_error(std::error_code code);

}  // namespace velmora::platform
