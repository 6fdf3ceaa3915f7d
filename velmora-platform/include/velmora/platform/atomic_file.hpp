// Replacing a file so that readers see the old bytes or the new ones, never a mix, and a power
// cut loses neither: the bytes go to a temporary sibling created exclusively with the final
// permissions, are synced to storage and renamed over the target, and the folder is synced.
// Every writer of a file that must survive a crash goes through here.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "velmora/platform/durable_steps.hpp"

namespace velmora::platform {

// The temporary sibling for the next write of `target`: ".<name>.<pid>.<n>.tmp", where n comes
// from one process-wide counter (starting at 0) so concurrent writers never share a name.
[[nodiscard]] std::filesystem::path next_temporary_sibling(const std::filesystem::path& target);

// Replaces `target` with `bytes` through next_temporary_sibling(target); a name already taken
// (a crashed writer's file, or a link someone planted) is left alone and the next one used.
// The new file takes the old one's permissions; when there is no old one it takes
// `permissions_if_new` or else the process's defaults, and it never has more than those, not
// even while the secret is being written. Returns the first operating-system error: the target
// is unchanged unless the rename succeeded, and the temporary file is removed on failure. An
// error after the rename (syncing the folder) means the new bytes are in place but may not
// survive a power cut. Words no message: callers turn the error into text.
[[nodiscard]] std::expected<void, std::error_code> write_file_atomically(
    const std::filesystem::path& target, std::span<const std::byte> bytes,
    std::optional<std::filesystem::perms> permissions_if_new = std::nullopt,
    DurableSteps& steps = DurableSteps::system());
[[nodiscard]] std::expected<void, std::error_code> write_file_atomically(
    const std::filesystem::path& target, std::string_view text,
    std::optional<std::filesystem::perms> permissions_if_new = std::nullopt,
    DurableSteps& steps = DurableSteps::system());

// The same replacement through a temporary path the caller names (some game files have their
// own temporary-name form). Something already at `temporary` is taken for a crashed writer's
// leftover: the name is removed (a link itself, never what it points to) and created afresh.
[[nodiscard]] std::expected<void, std::error_code> replace_file_through(
    const std::filesystem::path& temporary, const std::filesystem::path& target,
    std::span<const std::byte> bytes,
    std::optional<std::filesystem::perms> permissions_if_new = std::nullopt,
    DurableSteps& steps = DurableSteps::system());

}  // namespace velmora::platform
