// File steps of region files. Writing goes through platform::DurableSteps (so crash tests can
// stop it at any step); reading and the one positioned write of the header use the C library.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

#include "velmora/platform/durable_steps.hpp"
#include "velmora/world/region.hpp"

namespace velmora::world::region_files {

[[nodiscard]] std::expected<void, std::error_code> append(platform::DurableSteps& steps,
                                                          platform::File& file,
                                                          std::span<const std::uint8_t> bytes);
// Writes `bytes` over the start of the file at `path` (the header the writer fills in last).
[[nodiscard]] std::expected<void, std::error_code> overwrite_start(
    const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
[[nodiscard]] bool seek(std::FILE* file, std::uint64_t offset);

}  // namespace velmora::world::region_files
