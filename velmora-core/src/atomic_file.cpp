/*
 * Replaces a file's contents by writing a temporary file beside it and renaming that over the
 * target, so a failure before the rename leaves the old contents in place. The text overload
 * passes its bytes to the byte overload, which picks a fresh sibling name and hands it to
 * replace_file_through. The only shared state is an atomic counter that keeps those names apart
 * between threads.
 */
#include "velmora/core/atomic_file.hpp"

#include <atomic>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "velmora/core/try.hpp"
#include "velmora/platform/file.hpp"

namespace velmora::core {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> temporary_counter{0};

// The order matters: the bytes and permissions are set on the temporary before the rename gives it
// the target's name. The first failure returns at once and leaves the temporary for the caller to
// remove.
std::expected<void, std::error_code> write_sync_rename(platform::File& file,
                                                       const fs::path& temporary,
                                                       const fs::path& target,
                                                       std::span<const std::byte> bytes,
                                                       std::optional<fs::perms> permissions_if_new) {
    VELMORA_TRY(file.write_all(bytes));
    VELMORA_TRY(file.sync());
    std::error_code ec;
    auto status = fs::status(target, ec);
    // An existing target passes its permissions on, and permissions_if_new is then ignored. A
    // target that is absent, or whose status cannot be read, takes the other branch.
    if (!ec && fs::exists(status))
        VELMORA_TRY(file.set_permissions(status.permissions()));
    else if (permissions_if_new)
        VELMORA_TRY(file.set_permissions(*permissions_if_new));
    fs::rename(temporary, target, ec);
    if (ec) return std::unexpected(ec);
    return {};
}

}  // namespace

// Staying in the target's directory keeps the rename within one directory. For "a.json" in process
// 42, the first call gives ".a.json.42.0.tmp" and the next ".a.json.42.1.tmp".
fs::path next_temporary_sibling(const fs::path& target) {
    const std::uint64_t n = temporary_counter.fetch_add(1);
    // u8string keeps the name whole; a name that is not valid Unicode on Windows has already
    // been replaced by the path's own conversion.
    const auto name = target.filename().u8string();
    std::string file_name = fmt::format(".{}.{}.{}.tmp",
                                        std::string(name.begin(), name.end()),
                                        platform::process_id(), n);
    return target.parent_path() / fs::path(std::u8string(file_name.begin(), file_name.end()));
}

std::expected<void, std::error_code> replace_file_through(const fs::path& temporary,
                                                          const fs::path& target,
                                                          std::span<const std::byte> bytes,
                                                          std::optional<fs::perms> permissions_if_new) {
    auto file = platform::File::create_truncate(temporary);
    if (!file) return std::unexpected(file.error());
    auto done = write_sync_rename(*file, temporary, target, bytes, permissions_if_new);
    // Closed on both paths, and before the removal below, since Windows can refuse to delete an
    // open file.
    auto closed = file->close();
    if (!done) {
        // A failed removal is dropped so that the caller gets the error that stopped the write.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return done;
    }
    // The rename already put the bytes in place; a failing close cannot undo that.
    (void)closed;
    return {};
}

std::expected<void, std::error_code> write_file_atomically(const fs::path& target,
                                                           std::span<const std::byte> bytes,
                                                           std::optional<fs::perms> permissions_if_new) {
    return replace_file_through(next_temporary_sibling(target), target, bytes, permissions_if_new);
}

std::expected<void, std::error_code> write_file_atomically(const fs::path& target, std::string_view text,
                                                           std::optional<fs::perms> permissions_if_new) {
    return write_file_atomically(target, std::as_bytes(std::span(text.data(), text.size())),
                                 permissions_if_new);
}

}  // namespace velmora::core
