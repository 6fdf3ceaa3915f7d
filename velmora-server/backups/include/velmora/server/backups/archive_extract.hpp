// The one extraction both restores use: entries of a backup archive unpacked into the staging
// folder at their safe paths, through the durable steps, with no links and no modes taken
// from the archive, and the entry count and unpacked bytes capped.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/platform/durable_steps.hpp"
#include "velmora/server/backups/restore.hpp"

namespace velmora::server::backups {

struct ExtractRequest {
    std::filesystem::path archive;  // the archive's path
    std::string file_name;          // its name, as messages show it
    std::filesystem::path staging;
    // Only entries below one of these (compared by path components); none means every entry,
    // and then an entry without a safe path or holding a link fails the extraction instead of
    // being passed over.
    std::vector<std::filesystem::path> prefixes;
    RestoreLimits limits;
    platform::DurableSteps* steps;
    // The space free for the staging folder; the disk's own when none.
    std::optional<std::uint64_t> free_bytes{};
};

struct ExtractFailure {
    enum class Kind { open_file, archive, unpack } kind;
    core::Error error;
};

// The number of files unpacked below each prefix (one count in all without prefixes).
[[nodiscard]] std::expected<std::vector<std::uint64_t>, ExtractFailure> extract_archive(
    const ExtractRequest& request);

}  // namespace velmora::server::backups
