// The file steps of the region writer and reader: exclusive creation, positioned writes,
// setting a length, forcing to storage, publishing by a hard link, removal.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

#include "velmora/world/region.hpp"

namespace velmora::world::region_files {

// Read and write access; file_exists when anything is at the path.
[[nodiscard]] std::expected<region::FileHandle, std::error_code> create_new(
    const std::filesystem::path& path);
[[nodiscard]] std::expected<void, std::error_code> write_at(std::FILE* file, std::uint64_t offset,
                                                            std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<void, std::error_code> set_length(std::FILE* file,
                                                              std::uint64_t length);
[[nodiscard]] std::expected<void, std::error_code> sync(std::FILE* file);
// A second name for `from`; fails when `to` exists.
[[nodiscard]] std::expected<void, std::error_code> link(const std::filesystem::path& from,
                                                        const std::filesystem::path& to);
void remove_quietly(const std::filesystem::path& path);
[[nodiscard]] bool seek(std::FILE* file, std::uint64_t offset);

}  // namespace velmora::world::region_files
