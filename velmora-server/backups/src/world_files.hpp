// The files of a world folder as a backup stores them: entry names "<world>/<path>" in byte
// order, folders depth-first where their names sort, no session.lock, no folder entries.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "velmora/core/error.hpp"

namespace velmora::server::backups {

struct WorldFile {
    std::string entry_name;
    std::filesystem::path path;
    std::uint64_t size = 0;  // as listed, for scheduling only
};

// Any folder or entry that cannot be listed fails the walk. A link is followed only when
// its target lies inside `world_root` (canonical); a link to a folder that is being walked
// already (a loop) is passed over.
[[nodiscard]] std::expected<std::vector<WorldFile>, core::Error> list_world_files(
    const std::filesystem::path& folder, const std::string& prefix,
    const std::filesystem::path& world_root);

}  // namespace velmora::server::backups
