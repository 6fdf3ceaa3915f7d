// The prune scan: which chunks a region file holds, keeps by inhabited time or can't read,
// its sector counts and .mcc chunks, and the same results from any number of workers.
#include <gtest/gtest.h>

#include <zlib.h>
#include <fstream>

#include "velmora/server/prune/scan.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::prune {
namespace {

namespace fs = std::filesystem;
namespace region = world::region;
using Bytes = std::vector<std::uint8_t>;

void put_name(Bytes& out, std::string_view name) {
    out.push_back(std::uint8_t(name.size() >> 8));
    out.push_back(std::uint8_t(name.size()));
    out.insert(out.end(), name.begin(), name.end());
}
// Writes the lowest `bytes` bytes of v with the highest first, as NBT stores numbers. A long takes
// 8 and an int or an array length takes 4.
void put_be(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// A chunk's NBT: a root compound with a byte array of `padding` bytes first, then the time
// as a long (type 4), an int (type 3), or a long inside "Level".
enum class Shape { long_tag, int_tag, inside_level };
// Padding comes before the time, so a large one pushes the time past the first 16 KiB and the scan
// can't find it in its first step.
Bytes chunk_nbt(std::int64_t inhabited, std::size_t padding = 0, Shape shape = Shape::long_tag) {
    Bytes out{10};
    put_name(out, "");
    out.push_back(1);  // a byte tag before everything
    put_name(out, "Status");
    out.push_back(7);
    if (padding > 0) {
        out.push_back(7);
        put_name(out, "Heightmap");
        put_be(out, padding, 4);
        for (std::size_t i = 0; i < padding; ++i) out.push_back(std::uint8_t(i * 7));
    }
    if (shape == Shape::inside_level) {
        out.push_back(10);
        put_name(out, "Level");
    }
    // The type and the width of the value change together. An int tag followed by eight bytes
    // would make the rest of the chunk unreadable for the wrong reason.
    out.push_back(shape == Shape::int_tag ? 3 : 4);
    put_name(out, "InhabitedTime");
    put_be(out, static_cast<std::uint64_t>(inhabited), shape == Shape::int_tag ? 4 : 8);
    // The "Level" compound needs an end tag of its own before the root's.
    if (shape == Shape::inside_level) out.push_back(0);
    out.push_back(0);
    return out;
}

// compressBound gives the largest possible size; compress2 then sets `size` to the real one, and
// the rest is cut off.
Bytes zlib(const Bytes& raw) {
    uLongf size = compressBound(raw.size());
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), raw.size(), 6), Z_OK);
    out.resize(size);
    return out;
}

struct Chunk {
    std::size_t slot;
    Bytes payload;
    region::ChunkCompression compression = region::ChunkCompression::Zlib;
};

// Takes the region's position from the file name and turns slots into world chunk positions. In
// r.-1.2.mca slot 40 is x = -32 + 8 = -24 and z = 64 + 1 = 65.
void write_region(const fs::path& path, const std::vector<Chunk>& chunks) {
    fs::create_directories(path.parent_path());
    auto coords = region::parse_region_file_name(path);
    ASSERT_TRUE(coords);
    auto writer = region::RegionWriter::create(path);
    ASSERT_TRUE(writer) << writer.error().message;
    for (const auto& c : chunks)
        ASSERT_TRUE(writer->write_chunk(coords->first * 32 + std::int32_t(c.slot & 31),
                                        coords->second * 32 + std::int32_t(c.slot >> 5),
                                        {c.payload, 0, c.compression}));
    ASSERT_TRUE(region::RegionWriter::publish(std::move(*writer)));
}

constexpr std::int64_t threshold = 1200;

// The time first, then 30000 bytes that deflate can't shrink, zlib'd and cut to 60%: the
// first 8 KiB inflate, the stream then ends too early.
Bytes cut_after_the_time(std::int64_t inhabited) {
    Bytes raw{10};
    put_name(raw, "");
    raw.push_back(4);
    put_name(raw, "InhabitedTime");
    put_be(raw, static_cast<std::uint64_t>(inhabited), 8);
    raw.push_back(7);
    put_name(raw, "Noise");
    put_be(raw, 30000, 4);
    // A generator with a fixed start value makes noise that hardly compresses yet is the same in
    // every run, so the cut below falls at the same place each time.
    std::uint32_t state = 1;
    for (int i = 0; i < 30000; ++i)
        raw.push_back(std::uint8_t((state = state * 1103515245 + 12345) >> 16));
    raw.push_back(0);
    Bytes out = zlib(raw);
    out.resize(out.size() * 6 / 10);
    return out;
}

// A valid deflate body whose checksum is wrong, so the whole chunk never decompresses.
Bytes bad_checksum(Bytes payload) {
    // A zlib stream ends with its checksum, so changing the last byte leaves the compressed data
    // as it was and makes just the final check fail.
    payload.back() ^= 0xFF;
    return payload;
}

// Puts all the cases into one region file and scans it once. A chunk is kept when its time reaches
// the threshold or when it can't be judged, and the second reason also counts as unread. A time
// held inside "Level" or stored as an int falls under the second, even though the number would be
// high enough.
TEST(PruneScan, EachChunkIsKeptByItsInhabitedTimeOrBecauseItCannotBeRead) {
    testing::TempDir dir;
    const fs::path path = dir / "region" / "r.-1.2.mca";
    struct Case {
        const char* what;
        Chunk chunk;
        bool kept, unread;
    };
    const Bytes big_uncompressed = chunk_nbt(5, 20000);
    const std::vector<Case> cases = {
        {"at the threshold", {0, zlib(chunk_nbt(threshold))}, true, false},
        {"one tick less", {1, zlib(chunk_nbt(threshold - 1))}, false, false},
        {"after the first 16 KiB", {2, zlib(chunk_nbt(threshold, 20000))}, true, false},
        {"uncompressed, longer than 16 KiB",
         {3, big_uncompressed, region::ChunkCompression::Uncompressed},
         false,
         false},
        {"inside Level", {4, zlib(chunk_nbt(threshold, 0, Shape::inside_level))}, true, true},
        {"an int", {5, zlib(chunk_nbt(threshold, 0, Shape::int_tag))}, true, true},
        {"not zlib at all", {6, Bytes{1, 2, 3, 4}}, true, true},
        {"in its own .mcc file", {7, Bytes(region::external_payload_threshold, 0)}, true, true},
        {"negative, below", {40, zlib(chunk_nbt(-5))}, false, false},
        {"damaged after a time in the first 16 KiB",
         {41, cut_after_the_time(threshold - 1)},
         false,
         false},
        {"damaged after a time past 16 KiB",
         {42, bad_checksum(zlib(chunk_nbt(threshold - 1, 20000)))},
         true,
         true},
        // The failing step's bytes are never searched, and this chunk fails in its first step.
        {"bad checksum, time in the first 16 KiB",
         {43, bad_checksum(zlib(chunk_nbt(threshold - 1)))},
         true,
         true},
    };
    std::vector<Chunk> chunks;
    for (const auto& c : cases) chunks.push_back(c.chunk);
    write_region(path, chunks);

    // Far more than all chunks here need together, so the budget plays no part until the second
    // scan.
    InflateBudget budget(1 << 30);
    const RegionScan scan = scan_region_file({-1, 2, path}, threshold, budget);
    ASSERT_FALSE(scan.failure) << *scan.failure;
    std::uint32_t unread = 0;
    for (const auto& c : cases) {
        EXPECT_TRUE(scan.present.test(c.chunk.slot)) << c.what;
        EXPECT_EQ(scan.kept.test(c.chunk.slot), c.kept) << c.what;
        unread += c.unread ? 1 : 0;
    }
    EXPECT_EQ(scan.present.count(), cases.size());
    EXPECT_EQ(scan.unread, unread);
    EXPECT_TRUE(scan.header.has_external);
    EXPECT_EQ(scan.header.length, fs::file_size(path));
    // A record is a 4-byte length, a compression byte and the payload, rounded up to whole
    // sectors. Here the payload is 20054 bytes, and 20059 bytes need 5 sectors of 4096.
    EXPECT_EQ(scan.header.sector_counts[3], (big_uncompressed.size() + 5 + 4095) / 4096);
    // The payload in the .mcc file takes no room here; what stays in the region file fits in one
    // sector.
    EXPECT_EQ(scan.header.sector_counts[7], 1);
    EXPECT_EQ(scan.header.sector_counts[8], 0);

    // A budget smaller than the whole chunk leaves the chunk unread, so it is kept.
    InflateBudget small(1024);
    const RegionScan bounded = scan_region_file({-1, 2, path}, threshold, small);
    EXPECT_TRUE(bounded.kept.test(3));
    // The two more are slots 2 and 3, the chunks that could be read before and have their time
    // beyond the first 16 KiB. Slot 2 was kept already; slot 3 now changes from dropped to kept.
    EXPECT_EQ(bounded.unread, unread + 2);
}

TEST(PruneScan, DamagedFilesAndRecordsAndWhatTheListingPassesOver) {
    testing::TempDir dir;
    const fs::path folder = dir / "region";
    // The header takes sectors 0 and 1 and the chunks follow in the order written, each in one
    // sector: slot 0 in sector 2 and slot 1 in sector 3.
    write_region(folder / "r.0.0.mca", {{0, zlib(chunk_nbt(threshold))}, {1, zlib(chunk_nbt(0))}});
    // Slot 1's record claims more than its sector; slot 2 points past the end of the file.
    {
        std::fstream file(folder / "r.0.0.mca", std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(3 * 4096);
        // A length of 0x3000, or 12288 bytes, in a record that has one sector of 4096. The size is
        // passed along because the text starts with zero bytes.
        file.write("\x00\x00\x30\x00", 4);
        // Location entries have four bytes each, so slot 2 starts at byte 8. The entry written
        // there names sector 0x1000, which is 16 MiB into the file, and a count of one sector.
        file.seekp(8);
        file.write("\x00\x10\x00\x01", 4);
    }
    std::ofstream(folder / "r.1.0.mca").close();  // empty
    // A folder with a region file's name and a file with another extension must be passed over,
    // while the name with a plus sign is listed.
    fs::create_directories(folder / "r.2.0.mca");
    std::ofstream(folder / "r.0.0.mcr").close();
    std::ofstream(folder / "r.+0.-1.mca").close();

    const auto entries = list_region_files(folder);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.path.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"r.+0.-1.mca", "r.0.0.mca", "r.1.0.mca"}));
    // A missing folder gives an empty list and no error, as a world need not have every folder.
    EXPECT_TRUE(list_region_files(dir / "missing").empty());

    InflateBudget budget(1 << 30);
    // Slot 2 points outside the file and counts as absent, with no sectors. Slot 1 is present but
    // unread, so it is kept although its time of 0 is below the threshold.
    const RegionScan damaged = scan_region_file(entries[1], threshold, budget);
    EXPECT_EQ(damaged.present.count(), 2u);
    EXPECT_TRUE(damaged.kept.test(1));
    EXPECT_EQ(damaged.unread, 1u);
    EXPECT_EQ(damaged.header.sector_counts[2], 0);
    // A file of zero bytes is a region without chunks and not a failure, unlike the missing file
    // below.
    const RegionScan empty = scan_region_file(entries[2], threshold, budget);
    EXPECT_FALSE(empty.failure);
    EXPECT_EQ(empty.present.count(), 0u);
    const RegionScan missing = scan_region_file({9, 9, folder / "r.9.9.mca"}, threshold, budget);
    ASSERT_TRUE(missing.failure);
    EXPECT_EQ(*missing.failure, "No such file or directory");
}

// The files differ in how many chunks they hold, from 40 in the first down to 6 in the last, so
// workers finish at different times and results put in order of completion would show. Every third
// slot has its time past 16 KiB, which brings in the longer read as well.
TEST(PruneScan, AnyNumberOfWorkersGivesTheSameScansInListOrder) {
    testing::TempDir dir;
    for (int r = 0; r < 7; ++r) {
        std::vector<Chunk> chunks;
        for (std::size_t s = 0; s < 40; s += 1 + r)
            chunks.push_back(
                {s, zlib(chunk_nbt(std::int64_t(s * 100 + r), s % 3 == 0 ? 17000 : 0))});
        write_region(dir / "region" / ("r." + std::to_string(r - 3) + ".0.mca"), chunks);
    }
    const auto entries = list_region_files(dir / "region");
    ASSERT_EQ(entries.size(), 7u);
    InflateBudget budget(1 << 30);
    std::vector<std::pair<std::string, std::string>> first;
    // Zero workers is accepted too and must give the same scans.
    for (const std::uint64_t workers : {0, 1, 2, 4, 16}) {
        auto scans = scan_dimension_regions(entries, workers, threshold, budget);
        ASSERT_TRUE(scans) << scans.error();
        ASSERT_EQ(scans->size(), entries.size());
        std::vector<std::pair<std::string, std::string>> seen;
        for (const auto& s : *scans) seen.emplace_back(s.present.to_string(), s.kept.to_string());
        // The first worker count sets the result that the later ones are compared with.
        if (first.empty()) first = seen;
        EXPECT_EQ(seen, first) << workers << " workers";
    }
    // With no files to scan, the result is an empty list and not an error, even with several
    // workers asked for.
    auto none = scan_dimension_regions({}, 4, threshold, budget);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace velmora::server::prune
