// Recovery of every dimension folder of a world before the world is opened.
#include <fmt/format.h>
#include <vector>

#include "velmora/platform/file.hpp"
#include "velmora/server/prune/transaction.hpp"

namespace velmora::server::prune {
namespace {

namespace fs = std::filesystem;

// Finds the dimension folders of a world and runs prune recovery on them one by one. The search
// yields the world folder, DIM-1 and DIM1, then the folders two levels below dimensions, and
// recovery takes them in that order. A folder that exists but can't be examined is an error, since
// passing over it could hide an unfinished prune.
std::expected<std::vector<fs::path>, std::error_code> dimension_folders(const fs::path& world) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const fs::path& folder : {world, world / "DIM-1", world / "DIM1"}) {
        const bool is_folder = fs::is_directory(folder, ec);
        // A missing folder is normal, as a world may not have that dimension yet; another error
        // ends the search.
        if (ec && !platform::is_missing_file_error(ec)) return std::unexpected(ec);
        if (is_folder) found.push_back(folder);
    }
    const fs::path dimensions = world / "dimensions";
    const bool listed = fs::is_directory(dimensions, ec);
    if (ec && !platform::is_missing_file_error(ec)) return std::unexpected(ec);
    if (!listed) return found;
    // A failed open or a failed step to the next entry ends the loop through ec, and the check
    // after the loop turns it into an error, so a partial list is not returned.
    for (fs::directory_iterator ns(dimensions, ec), end; !ec && ns != end; ns.increment(ec)) {
        const bool ns_folder = ns->is_directory(ec);
        if (ec) return std::unexpected(ec);
        if (!ns_folder) continue;
        for (fs::directory_iterator path(ns->path(), ec); !ec && path != end; path.increment(ec)) {
            const bool path_folder = path->is_directory(ec);
            if (ec) return std::unexpected(ec);
            if (path_folder) found.push_back(path->path());
        }
        if (ec) return std::unexpected(ec);
    }
    if (ec) return std::unexpected(ec);
    return found;
}

}  // namespace

std::expected<void, core::Error> recover_pending_prunes(const fs::path& world,
                                                        platform::DurableSteps& steps) {
    auto folders = dimension_folders(world);
    if (!folders)
        return std::unexpected(core::Error(fmt::format(
            "Cannot discover pending chunk-prune recovery in {}: {}; the world was not opened",
            world.string(), world::IoError::system(folders.error()).message)));
    // Stops at the first folder that fails: later ones are not touched, and those before it stay
    // recovered.
    for (const auto& folder : *folders)
        if (auto recovered = recover_prune_transaction(folder, steps); !recovered)
            return std::unexpected(core::Error(
                fmt::format("Chunk-prune recovery in {} failed: {}; the world was not opened",
                            folder.string(), recovered.error().message)));
    return {};
}

}  // namespace velmora::server::prune
