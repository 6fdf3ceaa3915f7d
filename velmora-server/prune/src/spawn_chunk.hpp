// The chunk of the world's spawn point, from level.dat; (0, 0) when it can't be read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>

namespace velmora::server::prune {

[[nodiscard]] std::pair<std::int32_t, std::int32_t> read_spawn_chunk(
    const std::filesystem::path& world);

}  // namespace velmora::server::prune
