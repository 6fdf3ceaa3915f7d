// Region files: up to 32 x 32 chunks of one dimension, each a compressed NBT payload in whole
// 4096-byte sectors found through a two-sector header. Nothing is decompressed here: a chunk
// comes out as its payload and compression id and goes in the same way. A region file is
// never changed in place: the writer builds a new file under a temporary name and publishes
// it under a name that must not exist yet.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "velmora/platform/durable_steps.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/world/compression.hpp"
#include "velmora/world/io_error.hpp"

namespace velmora::world::region {

inline constexpr std::uint32_t sector_size = 4096;
inline constexpr std::size_t slots = 1024;
// From this payload length on, the writer stores a chunk in its own .mcc file.
inline constexpr std::size_t external_payload_threshold = 1044476;
inline constexpr std::size_t max_payload = 67108864;
inline constexpr std::uint32_t max_sectors = 16777216;
inline constexpr std::int32_t min_region_coordinate = -67108864;
inline constexpr std::int32_t max_region_coordinate = 67108863;

struct ChunkRecord {
    std::vector<std::uint8_t> payload;
    std::uint32_t timestamp = 0;
    ChunkCompression compression = ChunkCompression::Zlib;

    friend bool operator==(const ChunkRecord&, const ChunkRecord&) = default;
};

[[nodiscard]] constexpr std::size_t chunk_index(std::int32_t x, std::int32_t z) {
    return static_cast<std::size_t>((z & 31) * 32 + (x & 31));
}

// (region x, region z) from a name "r.<x>.<z>.mca"; looks only at the last component.
[[nodiscard]] std::expected<std::pair<std::int32_t, std::int32_t>, IoError> parse_region_file_name(
    const std::filesystem::path& path);

// An open file that is closed when its owner goes away.
using FileHandle = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The record at `location` of an open region file. `folder` is where c.<x>.<z>.mcc files are
// looked for; x and z name that file. Damage reads as absent.
[[nodiscard]] std::expected<std::optional<ChunkRecord>, IoError> read_chunk_at(
    std::FILE* file, const std::filesystem::path& folder, std::int32_t x, std::int32_t z,
    std::uint32_t location, std::uint32_t timestamp);

class RegionReader {
  public:
    [[nodiscard]] static std::expected<RegionReader, IoError> open(
        const std::filesystem::path& path);

    // x and z are chunk coordinates of this region.
    [[nodiscard]] std::expected<std::optional<ChunkRecord>, IoError> read_chunk(std::int32_t x,
                                                                                std::int32_t z);

    std::filesystem::path path;
    FileHandle file{nullptr, std::fclose};
    std::int32_t region_x = 0;
    std::int32_t region_z = 0;
    // Cleaned: entries that cannot start a record inside the file are 0.
    std::array<std::uint32_t, slots> locations{};
    std::array<std::uint32_t, slots> timestamps{};
};

class RegionWriter {
  public:
    // Every file step goes through `steps`, which must outlive the writer.
    [[nodiscard]] static std::expected<RegionWriter, IoError> create(
        const std::filesystem::path& destination,
        platform::DurableSteps& steps = platform::DurableSteps::system());

    RegionWriter(RegionWriter&& other) noexcept;
    RegionWriter& operator=(RegionWriter&&) = delete;
    RegionWriter(const RegionWriter&) = delete;
    RegionWriter& operator=(const RegionWriter&) = delete;
    // Not published: the temporary file and the external files it made are removed.
    ~RegionWriter();

    // Each slot at most once, in any order. Any failure leaves the writer failed.
    [[nodiscard]] std::expected<void, IoError> write_chunk(std::int32_t x, std::int32_t z,
                                                           const ChunkRecord& record);

    // On success the destination holds the finished file; it is never replaced.
    [[nodiscard]] static std::expected<void, IoError> publish(RegionWriter writer);

    [[nodiscard]] const std::filesystem::path& temporary_path() const { return temporary_; }

  private:
    RegionWriter() = default;
    [[nodiscard]] std::expected<void, IoError> write_chunk_unchecked(std::int32_t x, std::int32_t z,
                                                                     const ChunkRecord& record);
    void drop();

    std::filesystem::path temporary_;
    std::filesystem::path destination_;
    std::vector<std::filesystem::path> external_files_;
    platform::DurableSteps* steps_ = nullptr;
    platform::File file_;
    std::int32_t region_x_ = 0;
    std::int32_t region_z_ = 0;
    std::array<std::uint32_t, slots> locations_{};
    std::array<std::uint32_t, slots> timestamps_{};
    std::uint32_t next_sector_ = 2;
    bool published_ = false;
    bool failed_ = false;
    bool dropped_ = false;
};

}  // namespace velmora::world::region
