// A prune run over a small generated world: every keep rule, the report as a golden text, a
// dry run that writes nothing and a delete run with the same counts, and the spawn chunk as
// level.dat gives it.
#include <gtest/gtest.h>

#include <zlib.h>
#include <map>

#include "spawn_chunk.hpp"
#include "velmora/server/prune/prune_chunks.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"
#include "velmora/world/region.hpp"

namespace velmora::server::prune {
namespace {

namespace fs = std::filesystem;
namespace region = world::region;
using Bytes = std::vector<std::uint8_t>;

// An NBT name is its length in two bytes, high byte first, and then its text.
void put_name(Bytes& out, std::string_view name) {
    out.push_back(std::uint8_t(name.size() >> 8));
    out.push_back(std::uint8_t(name.size()));
    out.insert(out.end(), name.begin(), name.end());
}
// Writes the lowest `bytes` bytes of v, highest first: 258 in four bytes gives 0, 0, 1, 2.
// Negative numbers come in cast to unsigned and keep their two's complement form.
void put_be(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// The smallest chunk the scan can judge: a root compound (type 10) with an empty name, one long
// (type 4) and the end tag 0.
Bytes chunk_nbt(std::int64_t inhabited) {
    Bytes out{10};
    put_name(out, "");
    out.push_back(4);
    put_name(out, "InhabitedTime");
    put_be(out, static_cast<std::uint64_t>(inhabited), 8);
    out.push_back(0);
    return out;
}

// The window bits choose the wrapping: 15 gives a zlib stream, as chunks use, and 31 (15 + 16) a
// gzip file, as level.dat uses. The buffer is sized from deflateBound, so a single call with
// Z_FINISH can reach the end of the stream.
Bytes deflate(const Bytes& raw, int window_bits) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, raw.size()) + 32);
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// (chunk x, chunk z) -> inhabited time, or nothing for a payload that is not a chunk.
using Chunks = std::map<std::pair<int, int>, std::optional<std::int64_t>>;

// Writes the chunks in map order, by x and then z, and makes the file visible with the publish at
// the end. With one_external the first chunk in that order goes into a .mcc file.
void write_region(const fs::path& path, const Chunks& chunks, bool one_external = false) {
    fs::create_directories(path.parent_path());
    auto writer = region::RegionWriter::create(path);
    ASSERT_TRUE(writer);
    for (const auto& [xz, inhabited] : chunks) {
        // Three bytes of 9 are not a zlib stream, so the scan has to count such a chunk as unread.
        Bytes payload = inhabited ? deflate(chunk_nbt(*inhabited), 15) : Bytes{9, 9, 9};
        // Zeros after the stream bring the payload up to the size at which the writer moves it out
        // of the region file. The flag is cleared after the first chunk so the others stay inside.
        if (one_external) payload.resize(region::external_payload_threshold, 0);
        one_external = false;
        ASSERT_TRUE(
            writer->write_chunk(xz.first, xz.second, {payload, 7, region::ChunkCompression::Zlib}));
    }
    ASSERT_TRUE(region::RegionWriter::publish(std::move(*writer)));
}

// level.dat: Data with SpawnX/SpawnZ and, when given, spawn/pos.
void write_level(const fs::path& world, std::int32_t x, std::int32_t z,
                 std::vector<std::int32_t> pos = {}) {
    // The root compound holds the compound "Data", which holds the spawn values. The two zeros at
    // the end close "Data" and then the root, and without them the NBT would be cut short.
    Bytes nbt{10};
    put_name(nbt, "");
    nbt.push_back(10);
    put_name(nbt, "Data");
    for (const auto& [name, value] : {std::pair{"SpawnX", x}, std::pair{"SpawnZ", z}}) {
        nbt.push_back(3);
        put_name(nbt, name);
        put_be(nbt, std::uint32_t(value), 4);
    }
    // An int array (type 11) carries its element count in four bytes before the values. The count
    // comes from the vector, so a case can also write an array of the wrong length.
    if (!pos.empty()) {
        nbt.push_back(10);
        put_name(nbt, "spawn");
        nbt.push_back(11);
        put_name(nbt, "pos");
        put_be(nbt, pos.size(), 4);
        for (const auto v : pos) put_be(nbt, std::uint32_t(v), 4);
        nbt.push_back(0);
    }
    nbt.push_back(0);
    nbt.push_back(0);
    const Bytes gz = deflate(nbt, 31);
    fs::create_directories(world);
    testing::write_file(world / "level.dat", std::string(gz.begin(), gz.end()));
}

// Maps each regular file's path, with forward slashes, to its contents, so two trees can be
// compared with ==. Folders are not recorded, so a new empty folder would not show as a
// difference.
std::map<std::string, std::string> tree(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            out[fs::relative(entry.path(), folder).generic_string()] =
                testing::read_file(entry.path());
    return out;
}

// Lists the slots in use, in rising order. A slot is x + 32 * z within the region, and a location
// of zero means no chunk. A file that can't be opened fails the test and gives an empty list.
std::vector<std::size_t> slots_of(const fs::path& path) {
    auto reader = region::RegionReader::open(path);
    EXPECT_TRUE(reader) << path;
    std::vector<std::size_t> out;
    for (std::size_t i = 0; reader && i < region::slots; ++i)
        if (reader->locations[i] != 0) out.push_back(i);
    return out;
}

// Of the 13 overworld chunks, the spawn rule keeps (0, 0) and (1, 1), the list (10, 10), and
// inhabited time (20, 20). (30, 30) is kept as unreadable. The ring then keeps (2, 0), (11, 10),
// (21, 21) and (31, 31), each next to one of these. That leaves (3, 3), (25, 5), (32, 0) and (33,
// 0) to prune.
void make_world(const fs::path& world) {
    write_level(world, 8, 8);
    // Spawn chunk (0, 0), radius 1, ring 1, threshold 100, chunk (10, 10) listed.
    write_region(world / "region" / "r.0.0.mca", {{{0, 0}, 0},
                                                  {{1, 1}, 0},
                                                  {{3, 3}, 0},
                                                  {{2, 0}, 0},
                                                  {{10, 10}, 0},
                                                  {{11, 10}, 0},
                                                  {{20, 20}, 500},
                                                  {{21, 21}, 99},
                                                  {{25, 5}, 0},
                                                  {{30, 30}, std::nullopt},
                                                  {{31, 31}, 0}});
    // Neither chunk is near a kept one, so this region file loses all its chunks. The poi file of
    // the same name, written below, has to go with it.
    write_region(world / "region" / "r.1.0.mca", {{{32, 0}, 0}, {{33, 0}, 0}});
    // (25, 5) is pruned from the region file, so its entity record must go too, while (0, 0) stays
    // in both.
    write_region(world / "entities" / "r.0.0.mca", {{{0, 0}, 0}, {{25, 5}, 0}});
    write_region(world / "poi" / "r.1.0.mca", {{{32, 0}, 0}});
    // The name still reads as a region file but has a plus sign. It is there to be reported as an
    // error and left alone, and its chunks are not in the counts.
    fs::copy_file(world / "region" / "r.1.0.mca", world / "region" / "r.+2.0.mca");
    // The nether keeps (0, 0) by the spawn rule around chunk 0 0; its entities hold a .mcc chunk.
    write_region(world / "DIM-1" / "region" / "r.0.0.mca", {{{0, 0}, 0}, {{5, 5}, 0}});
    write_region(world / "DIM-1" / "entities" / "r.0.0.mca", {{{5, 5}, 0}}, true);
    // Without a region folder this dimension must not get a row in the report.
    fs::create_directories(world / "dimensions" / "shop" / "mall" /
                           "entities");  // no region folder
    // The place sits under a key of no special meaning, which shows that the run finds it wherever
    // it is in the file.
    testing::write_file(world / "keep.json", R"({"spot": "minecraft:overworld 10 10"})");
}

// The manual clock stands still, so the elapsed time in the summary is a fixed "0 s" and the
// report can be compared whole. The options hold just a pointer, so the clock must live as long as
// the run.
PruneOptions with_clock(platform::Clock& clock) {
    PruneOptions options;
    options.clock = &clock;
    return options;
}

server_launch::PruneChunksConfig config() {
    server_launch::PruneChunksConfig c;
    c.min_inhabited_ticks = 100;
    c.spawn_radius = 1;
    c.ring = 1;
    // The first file is written by make_world and the second is not there, so the report shows
    // both kinds of note.
    c.keep_files = {"keep.json", "velmora-smp/places.json"};
    return c;
}

// In the overworld row, pruned, listed, spawn, inhabited and ring add up to all chunks: 4 + 1 + 2
// + 2 + 4 = 13. The unread chunk is also one of the two under inhabited. In the nether row one
// chunk has no reason beside it: (5, 5) stays just because its entities file holds a .mcc chunk,
// which makes the region a skipped one.
const std::string golden_rows =
    "dimension                   chunks    pruned   listed   spawn inhabited    ring unread   "
    "files emptied skipped  region MiB  entity MiB     poi MiB\n"
    "minecraft:overworld             13         4        1       2         2       4      1       "
    "3       1       1 -0.0 of 0.1        -0.0        -0.0\n"
    "minecraft:the_nether             2         0        0       1         0       0      0       "
    "1       0       1 -0.0 of 0.0        -0.0        -0.0\n";

TEST(PruneChunks, ADryRunCountsEveryRuleAndWritesNothing) {
    testing::TempDir dir;
    const fs::path world = dir / "world";
    make_world(world);
    // The whole world is read before the run, so any file written, changed or removed by the dry
    // run shows in the comparison.
    const auto before = tree(world);
    testing::ManualClock clock;
    auto report = prune_chunks(world, config(), false, 3, with_clock(clock));
    ASSERT_TRUE(report) << report.error();
    const std::string summary =
        "Would delete (dry run) 4 of 15 chunks; 0.0 MiB of 0.1 MiB of region, entities and poi "
        "files freed, 1 files "
        "emptied, 2 left as they were, in 0 s, 1 errors";
    EXPECT_EQ(report->summary, summary);
    EXPECT_EQ(report->text,
              "Chunk prune, dry run: chunks with InhabitedTime < 100 ticks, except within 1 chunks "
              "of the spawn (chunk 0 "
              "0 in the overworld, 0 0 elsewhere), the listed chunks and a ring of 1 around every "
              "kept chunk.\n"
              "  keep_files keep.json: 1 chunks kept\n"
              "  keep_files velmora-smp/places.json: not there, nothing kept from it\n"
              "\n" +
                  golden_rows + "\n" + summary +
                  "\n"
                  "listed/spawn/inhabited/ring: kept for that reason (first that applies); unread: "
                  "kept, can't be "
                  "read; skipped: files left whole (a chunk in its own .mcc file, or a file that "
                  "can't be read).\n"
                  "ERROR minecraft:overworld r.+2.0.mca: not named in the shortest form "
                  "r.<x>.<z>.mca (left as it "
                  "is)\n");
    EXPECT_EQ(tree(world), before);
    // Any number of workers gives the same report.
    auto one = prune_chunks(world, config(), false, 1, with_clock(clock));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->text, report->text);
    // A stop ends the run before any plan, without a report.
    std::stop_source stop;
    stop.request_stop();
    PruneOptions stopped = with_clock(clock);
    stopped.stop = stop.get_token();
    // This run is asked to delete, so the unchanged tree proves that the stop came before any
    // write and not that a dry run had nothing to do.
    auto ended = prune_chunks(world, config(), true, 2, stopped);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message, prune_stopped_message);
    EXPECT_EQ(tree(world), before);
}

// Uses the same world and the same expected rows as the dry run, then looks at the files
// themselves. The worker count differs from the dry run's and must not matter.
TEST(PruneChunks, ADeleteRunGivesTheSameCountsAndRemovesWhatTheDryRunNamed) {
    testing::TempDir dir;
    const fs::path world = dir / "world";
    make_world(world);
    const auto before = tree(world);
    testing::ManualClock clock;
    auto report = prune_chunks(world, config(), true, 4, with_clock(clock));
    ASSERT_TRUE(report) << report.error();
    // The line breaks around the rows make sure that no further row stands before or after them.
    EXPECT_NE(report->text.find("\n\n" + golden_rows + "\n"), std::string::npos) << report->text;
    EXPECT_TRUE(report->summary.starts_with("Deleted 4 of 15 chunks;")) << report->summary;
    // Slots: (0,0)=0 (1,1)=33 (2,0)=2 (10,10)=330 (11,10)=331 (20,20)=660 (21,21)=693 (30,30)=990
    // (31,31)=1023.
    EXPECT_EQ(slots_of(world / "region" / "r.0.0.mca"),
              (std::vector<std::size_t>{0, 2, 33, 330, 331, 660, 693, 990, 1023}));
    // Slot 185, for (25, 5), is gone from the entities file, although that chunk's region file
    // lives on.
    EXPECT_EQ(slots_of(world / "entities" / "r.0.0.mca"), (std::vector<std::size_t>{0}));
    // A file whose last chunk is pruned is removed, not left behind with an empty header.
    EXPECT_FALSE(fs::exists(world / "region" / "r.1.0.mca"));
    EXPECT_FALSE(fs::exists(world / "poi" / "r.1.0.mca"));
    // These belong to the skipped regions or are not region data at all, so they must be the same
    // byte for byte. at() throws if one of them has disappeared.
    auto after = tree(world);
    for (const char* untouched :
         {"region/r.+2.0.mca", "DIM-1/region/r.0.0.mca", "DIM-1/entities/r.0.0.mca",
          "DIM-1/entities/c.5.5.mcc", "level.dat"})
        EXPECT_EQ(after.at(untouched), before.at(untouched)) << untouched;

    // A second run finds 15 - 4 = 11 chunks and nothing more to prune: what was kept the first
    // time is still kept once its neighbours are gone.
    auto again = prune_chunks(world, config(), true, 4, with_clock(clock));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->summary.starts_with("Deleted 0 of 11 chunks;")) << again->summary;
}

// The world has an entities folder but no region folder, so there is no dimension to report. No
// clock is passed, so the summary is compared just up to the elapsed time.
TEST(PruneChunks, AWorldWithoutRegionFoldersReportsNoRows) {
    testing::TempDir dir;
    fs::create_directories(dir / "world" / "entities");
    auto report = prune_chunks(dir / "world", config(), false, 0);
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(
        report->summary.starts_with("Would delete (dry run) 0 of 0 chunks; 0.0 MiB of 0.0 MiB of "
                                    "region, entities and poi files freed, 0 files "
                                    "emptied, 0 left as they were, in "))
        << report->summary;
    // The table's heading is followed at once by the blank line before the summary, which shows
    // that there are no rows.
    EXPECT_NE(report->text.find("poi MiB\n\nWould delete"), std::string::npos) << report->text;
}

// Block positions are rounded down to chunks: -1 gives -1, 15 gives 0, 40 gives 2 and -40 gives
// -3. The middle element of pos is the height and plays no part. An array without three elements
// is passed over in favour of SpawnX and SpawnZ.
TEST(PruneChunks, TheSpawnChunkComesFromPosThenSpawnXZ) {
    testing::TempDir dir;
    const std::vector<std::tuple<std::vector<std::int32_t>, std::pair<std::int32_t, std::int32_t>>>
        cases = {
            {{}, {-1, 0}},             // SpawnX -1, SpawnZ 15
            {{40, 64, -40}, {2, -3}},  // pos wins
            {{40, 64}, {-1, 0}},       // two elements: SpawnX/SpawnZ
        };
    for (const auto& [pos, chunk] : cases) {
        write_level(dir.path(), -1, 15, pos);
        EXPECT_EQ(read_spawn_chunk(dir.path()), chunk) << pos.size();
    }
    // A level.dat that can't be unpacked, or is missing, gives chunk (0, 0) and not an error.
    testing::write_file(dir / "level.dat", "not gzip");
    EXPECT_EQ(read_spawn_chunk(dir.path()), (std::pair<std::int32_t, std::int32_t>{0, 0}));
    fs::remove(dir / "level.dat");
    EXPECT_EQ(read_spawn_chunk(dir.path()), (std::pair<std::int32_t, std::int32_t>{0, 0}));
}

}  // namespace
}  // namespace velmora::server::prune
