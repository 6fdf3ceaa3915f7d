// Restores: a backup's world, or one dimension of it, put back in place. The archive is first
// unpacked into .velmora/restore; only when what was asked for is there is the current world
// (or dimension folder) moved aside into backups/replaced-<UTC time>/ and the unpacked one
// moved into its place, both by renames. Nothing a restore replaces is deleted. The game must
// not be running; callers make sure of that.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"
#include "velmora/platform/durable_steps.hpp"
#include "velmora/server/backups/backup.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server::backups {

struct DimensionFolder {
    std::string id;      // "namespace:path"
    std::string folder;  // "dimensions/namespace/path"

    friend bool operator==(const DimensionFolder&, const DimensionFolder&) = default;
};

// A dimension id like minecraft:the_nether (a bare path means the minecraft namespace).
[[nodiscard]] std::expected<DimensionFolder, core::Error> dimension_folder(std::string_view id);

// What one restore unpacks at most; an archive beyond either fails before the world is touched.
struct RestoreLimits {
    std::uint64_t max_entries = 1'000'000;
    std::uint64_t max_bytes = 256ull << 30;
};

struct RestoreOptions {
    WallTime now;
    RestoreLimits limits{};
    platform::DurableSteps* steps = &platform::DurableSteps::system();
    // The space free for the unpacked world; the disk's own when none.
    std::optional<std::uint64_t> free_bytes{};
};

// `file_name` must be the bare name of an archive listed in backups/. The result is where the
// replaced world (or dimension folder) now lies, or nothing when there was none.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, core::Error> restore_world(
    const std::filesystem::path& server_dir, const server_launch::Settings& settings,
    std::string_view file_name, const RestoreOptions& options);

// In a world of the older layout, the nether and the end live in DIM-1 and DIM1; they are
// restored there (and taken from there in an archive of that layout).
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, core::Error> restore_dimension(
    const std::filesystem::path& server_dir, const server_launch::Settings& settings,
    std::string_view file_name, std::string_view dimension_id, const RestoreOptions& options);

}  // namespace velmora::server::backups
