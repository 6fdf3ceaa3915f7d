// Open folders, and files opened relative to them without following links: a path is walked
// one name at a time from an open handle, so a link swapped in anywhere is refused rather
// than followed. Also the identity of an open folder (volume and file index), the kind of
// drive it lies on, and files held open under a shared lock that is refused at once, never
// waited for.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace velmora::platform {

struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

enum class DriveKind { local, network, unknown };

// Errors that name what was found instead of a plain folder or file.
[[nodiscard]] bool is_link_refusal(std::error_code code);  // a link where none may be
[[nodiscard]] bool is_lock_refusal(std::error_code code);  // someone else holds it (busy)

class FolderHandle {
  public:
    FolderHandle() = default;
    ~FolderHandle();
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // Opens a folder by its path as it is (links in it are followed).
    [[nodiscard]] static std::expected<FolderHandle, std::error_code> open(
        const std::filesystem::path& path);
    // Opens an absolute folder from its volume root, name by name, each relative to the
    // folder before and never through a link (a link anywhere gives a link refusal).
    [[nodiscard]] static std::expected<FolderHandle, std::error_code> open_nofollow(
        const std::filesystem::path& absolute);

    // The sub-folder `name`, not followed when it is a link.
    [[nodiscard]] std::expected<FolderHandle, std::error_code> open_child(
        std::string_view name) const;
    // Creates the sub-folder `name`; file_exists when something is there.
    [[nodiscard]] std::expected<void, std::error_code> make_child_folder(
        std::string_view name) const;
    // Creates the empty file `name`; file_exists when something is there (a link too).
    [[nodiscard]] std::expected<void, std::error_code> create_child_file(
        std::string_view name) const;

    [[nodiscard]] std::expected<FileIdentity, std::error_code> identity() const;
    [[nodiscard]] std::expected<DriveKind, std::error_code> drive_kind() const;

    [[nodiscard]] bool is_open() const;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int handle_ = -1;
#endif
    std::filesystem::path path_;  // as opened, for messages and the Windows relative opens
    friend class SharedFileLock;
};

// A file of a folder, opened for reading (on Windows others may only read it meanwhile)
// and locked shared over its whole length. The lock and the handle end with the owner.
class SharedFileLock {
  public:
    SharedFileLock() = default;
    ~SharedFileLock();
    SharedFileLock(SharedFileLock&& other) noexcept;
    SharedFileLock& operator=(SharedFileLock&& other) noexcept;
    SharedFileLock(const SharedFileLock&) = delete;
    SharedFileLock& operator=(const SharedFileLock&) = delete;

    // A link is a link refusal, a folder is_a_directory, a lock held exclusively elsewhere a
    // lock refusal.
    [[nodiscard]] static std::expected<SharedFileLock, std::error_code> open_and_lock(
        const FolderHandle& folder, std::string_view name);

    [[nodiscard]] bool is_open() const;

  private:
    void release();
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int handle_ = -1;
#endif
};

// Creates an empty file at `path` that must not exist yet (nothing there is followed or
// opened): file_exists otherwise.
[[nodiscard]] std::expected<void, std::error_code> create_new_file(
    const std::filesystem::path& path);

}  // namespace velmora::platform
