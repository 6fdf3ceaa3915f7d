// The operating system's durable steps behind DurableSteps::system().
#include "velmora/platform/durable_steps.hpp"

#include <cerrno>
#include <cstdio>

#include "last_error.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmora::platform {
namespace {

using detail::last_system_error;
namespace fs = std::filesystem;

// Carries out the steps of a durable file update with real system calls and reports each failure
// as a std::error_code. Steps on an open file forward to File, while steps on paths call the
// system directly and hand the outcome to done_or_error. That helper reads the calling thread's
// last error, so no other system call may come between the failing call and it. SystemSteps keeps
// no state, and DurableSteps::system() hands out one shared instance.
std::expected<void, std::error_code> done_or_error(bool ok) {
    if (ok) return {};
    return std::unexpected(last_system_error());
}

#ifndef _WIN32
// A move that refuses an existing target where the system has no such rename: the new name
// is linked first (which refuses anything there), then the old one goes.
std::expected<void, std::error_code> link_then_unlink(const fs::path& from, const fs::path& to) {
    // The link call checks and creates in one step, so two racing movers cannot both win. If the
    // unlink then fails, both names refer to the same file, so an error does not prove that `to`
    // is absent.
    if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(last_system_error());
    return done_or_error(::unlink(from.c_str()) == 0);
}
#endif

class SystemSteps final : public DurableSteps {
  public:
    std::expected<File, std::error_code> create_exclusive(const fs::path& path,
                                                          std::optional<fs::perms> mode) override {
        return File::create_exclusive(path, mode);
    }

    std::expected<void, std::error_code> write(File& file,
                                               std::span<const std::byte> bytes) override {
        return file.write_all(bytes);
    }

    std::expected<void, std::error_code> sync(File& file) override { return file.sync(); }

    std::expected<void, std::error_code> sync_folder(const fs::path& folder) override {
#ifdef _WIN32
        // Windows offers no flush of a folder's entries to an ordinary process; its renames
        // with MOVEFILE_WRITE_THROUGH reach storage before they return.
        (void)folder;
        return {};
#else
        // The parent of a bare name such as "data.txt" is an empty path, which open would refuse;
        // "." stands for the same folder.
        const fs::path name = folder.empty() ? fs::path(".") : folder;
        int fd;
        do {
            fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return std::unexpected(last_system_error());
        int result = ::fsync(fd);
        // Taken before close, which may overwrite errno. It means something only when result is
        // not zero.
        auto error = last_system_error();
        ::close(fd);
        // Some file systems cannot sync a folder at all; their entries are as durable as they get.
        if (result != 0 && error != std::errc::invalid_argument &&
            error != std::errc::not_supported)
            return std::unexpected(error);
        return {};
#endif
    }

    std::expected<void, std::error_code> rename(const fs::path& from, const fs::path& to) override {
#ifdef _WIN32
        // The replace flag gives the behaviour of POSIX rename, which replaces an existing target
        // file.
        return done_or_error(MoveFileExW(from.c_str(), to.c_str(),
                                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0);
#else
        return done_or_error(::rename(from.c_str(), to.c_str()) == 0);
#endif
    }

    std::expected<void, std::error_code> rename_no_replace(const fs::path& from,
                                                           const fs::path& to) override {
#ifdef _WIN32
        // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
        return done_or_error(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0);
#elif defined(__linux__) && defined(RENAME_NOREPLACE)
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return {};
        auto error = last_system_error();
        // These two codes mean that the file system or the kernel lacks the flag, so the link
        // route is tried. Others, such as "file exists", are final answers.
        if (error != std::errc::invalid_argument && error != std::errc::function_not_supported)
            return std::unexpected(error);
        return link_then_unlink(from, to);
#else
        return link_then_unlink(from, to);
#endif
    }

    std::expected<void, std::error_code> link(const fs::path& existing,
                                              const fs::path& to) override {
#ifdef _WIN32
        // CreateHardLinkW takes the new name first, the reverse of POSIX link.
        return done_or_error(CreateHardLinkW(to.c_str(), existing.c_str(), nullptr) != 0);
#else
        return done_or_error(::link(existing.c_str(), to.c_str()) == 0);
#endif
    }

    std::expected<void, std::error_code> unlink(const fs::path& path) override {
#ifdef _WIN32
        return done_or_error(DeleteFileW(path.c_str()) != 0);
#else
        return done_or_error(::unlink(path.c_str()) == 0);
#endif
    }

    std::expected<void, std::error_code> make_folder(const fs::path& path,
                                                     fs::perms mode) override {
#ifdef _WIN32
        (void)mode;
        return done_or_error(CreateDirectoryW(path.c_str(), nullptr) != 0);
#else
        // The mask keeps the permission, set-id and sticky bits. mkdir still applies the umask, so
        // 0777 under umask 022 gives 0755.
        return done_or_error(::mkdir(path.c_str(), static_cast<mode_t>(mode) & 07777) == 0);
#endif
    }
};

}  // namespace

DurableSteps& DurableSteps::system() {
    // Built on the first call; the language makes that initialisation happen once even when
    // threads race to it.
    static SystemSteps steps;
    return steps;
}

}  // namespace velmora::platform
