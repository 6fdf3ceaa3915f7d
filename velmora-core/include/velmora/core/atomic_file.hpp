// Replacing a file so that readers see the old bytes or the new ones, never a mix: the bytes
// go to a temporary sibling, are synced to storage, take the target's permissions and are
// renamed over the target. Every writer of a file that must survive a crash goes through here.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

namespace velmora::core {

// The temporary sibling for the next write of `target`: ".<name>.<pid>.<n>.tmp", where n comes
// from one process-wide counter (starting at 0) so concurrent writers never share a name.
[[nodiscard]] std::filesystem::path next_temporary_sibling(const std::filesystem::path& target);

// Replaces `target` with `bytes` through next_temporary_sibling(target). The new file takes
// the old one's permissions; when there is no old one it takes `permissions_if_new` (before
// it appears under its name, so a secret is never readable by others for a moment) or else
// the process's defaults. Returns the first operating-system error; the target is unchanged
// unless the final rename succeeded, and the temporary file is removed on failure. Words no
// message: callers turn the error into text.
[[nodiscard]] std::expected<void, std::error_code> write_file_atomically(
    const std::filesystem::path& target, std::span<const std::byte> bytes,
    std::optional<std::filesystem::perms> permissions_if_new = std::nullopt);
[[nodiscard]] std::expected<void, std::error_code> write_file_atomically(
    const std::filesystem::path& target, std::string_view text,
    std::optional<std::filesystem::perms> permissions_if_new = std::nullopt);

// The same replacement through a temporary path the caller names (some game files have
// their own temporary-name form).
[[nodiscard]] std::expected<void, std::error_code> replace_file_through(
    const std::filesystem::path& temporary, const std::filesystem::path& target,
    std::span<const std::byte> bytes,
    std::optional<std::filesystem::perms> permissions_if_new = std::nullopt);

// Readable and writable by the owner only: for files that hold secrets.
inline constexpr std::filesystem::perms owner_only_permissions =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

}  // namespace velmora::core
