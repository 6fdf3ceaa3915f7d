// The delete-mode rewrite of one region: its terrain, entities and poi files without the
// pruned chunks, all three changed or none across any interruption.
#pragma once

#include <bitset>
#include <expected>
#include <filesystem>
#include <string>

#include "velmora/platform/durable_steps.hpp"
#include "velmora/world/io_error.hpp"
#include "velmora/world/region.hpp"

namespace velmora::server::prune {

struct PrunePlanEntry {
    std::string name;                          // r.<x>.<z>.mca
    std::bitset<world::region::slots> pruned;  // by slot
};

[[nodiscard]] std::expected<void, world::IoError> commit_region_prune(
    const std::filesystem::path& dimension, const PrunePlanEntry& entry,
    platform::DurableSteps& steps = platform::DurableSteps::system());

}  // namespace velmora::server::prune
