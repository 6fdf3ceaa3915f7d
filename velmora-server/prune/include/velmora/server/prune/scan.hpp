// The read-only half of the prune: the terrain region files of a dimension, scanned by a pool
// of workers for present chunks, chunks kept by their inhabited time, unreadable chunks,
// sector counts and chunks kept in their own .mcc files.
#pragma once

#include <array>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/world/io_error.hpp"
#include "velmora/world/region.hpp"

namespace velmora::server::prune {

using SlotSet = std::bitset<world::region::slots>;

struct RegionFileEntry {
    std::int32_t region_x = 0;
    std::int32_t region_z = 0;
    std::filesystem::path path;
};

struct RegionHeaderScan {
    std::uint64_t length = 0;
    std::array<std::uint8_t, world::region::slots> sector_counts{};
    bool has_external = false;
};

struct RegionScan {
    std::optional<std::string> failure;  // the error's message when the file could not be scanned
    std::uint32_t unread = 0;
    SlotSet present;
    SlotSet kept;  // inhabited long enough, or unreadable
    RegionHeaderScan header;
};

// Bytes of inflated chunks that the workers of a scan may hold at once. A worker that needs
// more than is free waits for the others to give theirs back.
class InflateBudget {
  public:
    explicit InflateBudget(std::uint64_t capacity) : capacity_(capacity), free_(capacity) {}
    void acquire(std::uint64_t bytes);
    void release(std::uint64_t bytes);
    [[nodiscard]] std::uint64_t capacity() const { return capacity_; }

  private:
    const std::uint64_t capacity_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t free_;  // guarded by mutex_
};

// The region files of a folder, by region x, region z, then name. Never fails.
[[nodiscard]] std::vector<RegionFileEntry> list_region_files(const std::filesystem::path& folder);

[[nodiscard]] std::expected<RegionHeaderScan, world::IoError> scan_region_header(
    const std::filesystem::path& path);

// One scan per entry, in the list's order, whichever worker took it. Fails only when a worker
// ends abnormally or a stop was requested (then workers take no further file).
[[nodiscard]] std::expected<std::vector<RegionScan>, core::Error> scan_dimension_regions(
    const std::vector<RegionFileEntry>& entries, std::uint64_t workers,
    std::int64_t min_inhabited_ticks, InflateBudget& budget, std::stop_token stop = {});

[[nodiscard]] RegionScan scan_region_file(const RegionFileEntry& entry,
                                          std::int64_t min_inhabited_ticks, InflateBudget& budget);

// The top-level "InhabitedTime" long of a chunk record, or nothing when it can't be found.
[[nodiscard]] std::optional<std::int64_t> probe_inhabited_time(
    const world::region::ChunkRecord& record, InflateBudget& budget);

struct SiblingFile {
    std::filesystem::path path;
    RegionHeaderScan header;
};

// The entities and poi files of region file `name` that exist, with their header scans.
[[nodiscard]] std::expected<std::vector<SiblingFile>, world::IoError> sibling_region_files(
    const std::filesystem::path& dimension, const std::string& name);

}  // namespace velmora::server::prune
