// The prune transaction of one dimension folder: a work folder holding second names of the
// files to be replaced, their rewritten copies and a journal, and a commit marker that decides
// between rolling back and rolling forward. Every durable step goes through
// platform::DurableSteps so a test can stop the process at any of them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "velmora/core/error.hpp"
#include "velmora/platform/durable_steps.hpp"
#include "velmora/world/io_error.hpp"

namespace velmora::server::prune {

inline constexpr std::string_view work_folder_name = ".velmora-prune";
inline constexpr std::string_view closed_folder_name = ".velmora-prune-complete";
inline constexpr std::string_view commit_marker = "committed\n";

// Finishes or rolls back the transaction left in `dimension`, if there is one.
[[nodiscard]] std::expected<void, world::IoError> recover_prune_transaction(
    const std::filesystem::path& dimension,
    platform::DurableSteps& steps = platform::DurableSteps::system());

// Recovers the world folder, its DIM-1 and DIM1, and every dimensions/<ns>/<path> folder. The
// error is a whole message.
[[nodiscard]] std::expected<void, core::Error> recover_pending_prunes(
    const std::filesystem::path& world,
    platform::DurableSteps& steps = platform::DurableSteps::system());

// Retires the work folder: renamed aside in one step, then deleted.
[[nodiscard]] std::expected<void, world::IoError> finish_prune_transaction(
    const std::filesystem::path& dimension,
    platform::DurableSteps& steps = platform::DurableSteps::system());

// Renames a file or folder over an existing file and returns once the rename, in both folders
// it touched, has reached storage.
[[nodiscard]] std::expected<void, world::IoError> durable_rename(
    const std::filesystem::path& from, const std::filesystem::path& to,
    platform::DurableSteps& steps = platform::DurableSteps::system());

// Flushes an existing file to storage (read-only files included).
[[nodiscard]] std::expected<void, world::IoError> sync_file(
    const std::filesystem::path& path,
    platform::DurableSteps& steps = platform::DurableSteps::system());

// Writes `bytes` into `path` (replacing a leftover), with `perms`, and flushes it.
[[nodiscard]] std::expected<void, world::IoError> write_synced_file(
    const std::filesystem::path& path, std::string_view bytes, std::filesystem::perms perms,
    platform::DurableSteps& steps);

}  // namespace velmora::server::prune
