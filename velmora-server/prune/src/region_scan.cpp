// Scanning one region file: its raw location table (sector counts, chunks in .mcc files) and,
// for a terrain file, every present chunk's inhabited time.
#include <cstdio>

#include "velmora/platform/system_conventions.hpp"
#include "velmora/server/prune/scan.hpp"

namespace velmora::server::prune {
namespace {

namespace fs = std::filesystem;
namespace region = world::region;

// Reads a region file and records, per slot, whether a chunk is present, whether it must be kept
// and how many sectors it takes. The header scan works on the raw location table and can be used
// alone; the full scan runs it first, then reads the chunk records through a RegionReader. Failed
// C file calls become errors built from errno, with EIO standing in when errno is 0.
std::unexpected<world::IoError> last_error() {
    return std::unexpected(
        world::IoError::system({errno != 0 ? errno : EIO, std::generic_category()}));
}

}  // namespace

std::expected<RegionHeaderScan, world::IoError> scan_region_header(const fs::path& path) {
    // Cleared so that a failing call that leaves errno alone isn't reported with an older error.
    errno = 0;
    const region::FileHandle file(std::fopen(path.string().c_str(), "rb"), std::fclose);
    if (!file) return last_error();
    std::error_code ec;
    RegionHeaderScan scan;
    scan.length = fs::file_size(path, ec);
    if (ec) return std::unexpected(world::IoError::system(ec));
    // Zeroed because a file shorter than the table fills just part of it; the slots past its end
    // then read as 0, which means no chunk.
    std::uint8_t table[region::sector_size] = {};
    std::size_t got = 0;
    while (got < sizeof table) {
        const std::size_t n = std::fread(table + got, 1, sizeof table - got, file.get());
        if (n == 0) {
            if (std::ferror(file.get())) return last_error();
            break;
        }
        got += n;
    }
    for (std::size_t slot = 0; slot < region::slots; ++slot) {
        const std::uint8_t* p = table + 4 * slot;
        // Big-endian, three bytes of sector offset and one of sector count: bytes 0 0 2 1 give
        // 513, so the record starts at sector 2, byte 8192, and takes one sector.
        const std::uint32_t location =
            std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
        const std::uint64_t offset = std::uint64_t(location >> 8) * region::sector_size;
        // A value below 512 points into the two header sectors. Together with a count of 0 or a
        // start beyond the end of the file, it leaves the slot's sector count unset.
        if (location < 512 || (location & 0xFF) == 0 || offset > scan.length) continue;
        scan.sector_counts[slot] = static_cast<std::uint8_t>(location & 0xFF);
        if (!platform::seek_file(file.get(), offset)) return last_error();
        std::uint8_t head[5];
        // The head is a four-byte length and the compression byte, whose top bit marks a chunk
        // kept in its own .mcc file. A record cut off before that byte doesn't set the flag.
        if (std::fread(head, 1, sizeof head, file.get()) == sizeof head && (head[4] & 0x80) != 0)
            scan.has_external = true;
        // A short read leaves a flag on the stream, which is cleared before the next slot.
        std::clearerr(file.get());
    }
    return scan;
}

// A file that can't be opened as a region sets failure and leaves present empty; a single bad
// chunk doesn't. Slots that are present but not kept are the ones left for the caller's other
// rules.
RegionScan scan_region_file(const RegionFileEntry& entry, std::int64_t min_inhabited_ticks,
                            InflateBudget& budget) {
    RegionScan scan;
    auto header = scan_region_header(entry.path);
    if (!header) {
        scan.failure = header.error().message;
        return scan;
    }
    scan.header = *header;
    auto reader = region::RegionReader::open(entry.path);
    if (!reader) {
        scan.failure = reader.error().message;
        return scan;
    }
    const fs::path folder =
        entry.path.parent_path().empty() ? fs::path(".") : entry.path.parent_path();
    for (std::size_t slot = 0; slot < region::slots; ++slot) {
        if (reader->locations[slot] == 0) continue;
        scan.present.set(slot);
        // 64-bit first: region coordinates near the limits times 32 still fit in 32 bits, but
        // only once the slot is added.
        const auto x = static_cast<std::int32_t>(std::int64_t(reader->region_x) * 32 +
                                                 std::int64_t(slot & 31));
        const auto z = static_cast<std::int32_t>(std::int64_t(reader->region_z) * 32 +
                                                 std::int64_t(slot >> 5));
        auto record = region::read_chunk_at(reader->file.get(), folder, x, z,
                                            reader->locations[slot], reader->timestamps[slot]);
        std::optional<std::int64_t> inhabited;
        if (record && *record) inhabited = probe_inhabited_time(**record, budget);
        // An unknown time is a reason to keep: this covers a failed read, an empty record and a
        // time that wasn't found. A known time equal to the minimum is kept too, so with a minimum
        // of 1200, 1200 is kept and 1199 is not.
        if (!inhabited) {
            scan.kept.set(slot);
            ++scan.unread;
        } else if (*inhabited >= min_inhabited_ticks) {
            scan.kept.set(slot);
        }
    }
    return scan;
}

}  // namespace velmora::server::prune
