// Region files: names, reading files built by Python's struct/zlib/gzip/lz4 in all four
// compressions with the damage that must read as absent, and the writer's layout as Python
// reads it back, its external chunk files, and the files it leaves when it fails.
#include <gtest/gtest.h>

#include <zlib.h>
#include <fstream>

#include "velmora/testing/durable_step_faults.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"
#include "velmora/world/region.hpp"

namespace velmora::world::region {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::string python() {
    return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}
const std::string fixture = std::string(VELMORA_TEST_DATA) + "/region_fixture.py";

// The verb decides what the path means: "make" is given a folder to fill, "check" a single region
// file to describe.
testing::ProcessResult run_fixture(const std::string& verb, const fs::path& path) {
    return testing::run_process({python(), fixture, verb, path.string()});
}

// One import statement covers both modules, so a missing one makes the exit code nonzero.
bool have_python_peers() {
    return testing::run_process({python(), "-c", "import lz4.block, xxhash"}).exit_code == 0;
}

// This has to produce the same text as the fixture script, because the reader test compares
// decompressed chunks with it. For chunk 32,-32 the phrase is 13 characters long, which gives 3900
// bytes after 300 repeats.
Bytes text_payload(int x, int z) {
    std::string one = "chunk " + std::to_string(x) + " " + std::to_string(z) + " ";
    std::string all;
    for (int i = 0; i < 300; ++i) all += one;
    return Bytes(all.begin(), all.end());
}

// Directory order is unspecified, so the names are sorted to compare with a fixed list. Temporary
// files are listed too, which is how the tests notice leftovers.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RegionFileName, Table) {
    struct Case {
        const char* name;
        std::string result;
    };
    // The limits keep block-independent chunk coordinates within 32 bits: region 67108863 ends at
    // chunk 67108863 * 32 + 31 = 2147483647, and one region further overflows. A number too big to
    // parse, such as 99999999999, is reported as invalid instead of out of range. Names must be
    // valid UTF-8 before they are split, so the overlong zero "\xc0\xb0" fails as a filename,
    // while the well-formed "\xc3\xa9" gets as far as the x coordinate.
    const std::vector<Case> cases = {
        {"r.0.0.mca", "0,0"},
        {"r.-1.+2.mca", "-1,2"},
        {"r.67108863.-67108864.mca", "67108863,-67108864"},
        {"r.67108864.0.mca", "region coordinate outside chunk coordinate range"},
        {"r.0.0.mcr", "expected r.<x>.<z>.mca"},
        {"R.0.0.mca", "expected r.<x>.<z>.mca"},
        {"r.0.0.0.mca", "expected r.<x>.<z>.mca"},
        {"r.0.mca", "expected r.<x>.<z>.mca"},
        {"r.a.0.mca", "invalid region x coordinate"},
        {"r..0.mca", "invalid region x coordinate"},
        {"r.+-1.0.mca", "invalid region x coordinate"},
        {"r.99999999999.0.mca", "invalid region x coordinate"},
        {"r.0.-.mca", "invalid region z coordinate"},
        {"/some/folder/", "invalid region filename"},
        {"r.0.0.mca\xff", "invalid region filename"},
        {"r.\xc0\xb0.0.mca", "invalid region filename"},
        {"r.\xc3\xa9.0.mca", "invalid region x coordinate"},
        {"r.\xff.0.mca", "invalid region filename"},
    };
    for (const auto& c : cases) {
        // Only the last path component counts, so the "dim" folder is ignored. The absolute
        // "/some/folder/" replaces "dim" when joined and has an empty filename.
        const auto parsed = parse_region_file_name(fs::path("dim") / c.name);
        const std::string got =
            parsed ? std::to_string(parsed->first) + "," + std::to_string(parsed->second)
                   : parsed.error().message;
        EXPECT_EQ(got, c.result) << c.name;
    }
}

TEST(RegionReader, ReadsEveryCompressionAndDamageAsAbsent) {
    if (!have_python_peers())
        VELMORA_PEER_MISSING()
            << "python3 with lz4 and xxhash (python3-lz4, python3-xxhash) is missing";
    testing::TempDir dir;
    ASSERT_EQ(run_fixture("make", dir.path()).exit_code, 0);
    // Region 1,-1 covers chunks 32 to 63 in x and -32 to -1 in z; the chunk coordinates below are
    // absolute, not relative to the region.
    auto reader = RegionReader::open(dir / "r.1.-1.mca");
    ASSERT_TRUE(reader) << reader.error().message;
    EXPECT_EQ(reader->region_x, 1);
    EXPECT_EQ(reader->region_z, -1);
    EXPECT_EQ(reader->locations[chunk_index(37, -32)], 0u) << "offset inside the header is cleared";

    // Chunks the fixture stores intact, with the compression expected for each. Their timestamps
    // are 1000 plus the x coordinate.
    struct Present {
        int x, z;
        ChunkCompression id;
    };
    for (const auto& c : std::vector<Present>{{32, -32, ChunkCompression::Gzip},
                                              {33, -1, ChunkCompression::Zlib},
                                              {40, -20, ChunkCompression::Uncompressed},
                                              {63, -2, ChunkCompression::Lz4},
                                              {34, -32, ChunkCompression::Zlib}}) {
        auto record = reader->read_chunk(c.x, c.z);
        ASSERT_TRUE(record) << record.error().message;
        ASSERT_TRUE(record->has_value()) << c.x << "," << c.z;
        EXPECT_EQ((*record)->compression, c.id);
        EXPECT_EQ((*record)->timestamp, std::uint32_t(1000 + c.x));
        Bytes out;
        ASSERT_TRUE(compression::decompress(c.id, (*record)->payload, 1 << 20, out));
        EXPECT_EQ(out, text_payload(c.x, c.z));
    }
    // Reading has three outcomes: an error, a success holding no record, and a success with a
    // record. These slots must give the second, so a caller can treat a damaged chunk like one
    // that was never stored.
    for (const auto& [x, z] :
         std::vector<std::pair<int, int>>{{35, -32}, {36, -32}, {37, -32}, {39, -32}, {50, -10}}) {
        auto record = reader->read_chunk(x, z);
        ASSERT_TRUE(record) << record.error().message;
        EXPECT_FALSE(record->has_value()) << x << "," << z;
    }
    // An unknown compression ID is an error and not an absence, unlike the slots above.
    auto unknown = reader->read_chunk(38, -32);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "unsupported region compression ID 5");
    // Chunk 1,1 lies in region 0,0. It is refused, not wrapped onto the slot that has the same
    // position within this region.
    auto foreign = reader->read_chunk(1, 1);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().message, "chunk does not belong to this region");
}

TEST(RegionReader, ShortFilesAreRegionsWithoutChunks) {
    testing::TempDir dir;
    // Zero and 100 bytes are too short for the two header tables, so even location entries that
    // are present must read as zero. At 8192 bytes the header is complete and the entry is kept,
    // but sector 2 starts exactly at the end of the file, so the chunk is still absent.
    for (const std::size_t size : {std::size_t(0), std::size_t(100), std::size_t(8192)}) {
        std::string bytes(size, '\0');
        // Every slot names sector 2, one sector.
        for (std::size_t i = 0; i + 4 <= std::min<std::size_t>(size, 4096); i += 4)
            bytes[i + 2] = 2, bytes[i + 3] = 1;
        testing::write_file(dir / "r.0.0.mca", bytes);
        auto reader = RegionReader::open(dir / "r.0.0.mca");
        ASSERT_TRUE(reader) << reader.error().message;
        const bool kept = size == 8192;
        EXPECT_EQ(reader->locations[0], kept ? 0x201u : 0u) << size;
        auto record = reader->read_chunk(0, 0);
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->has_value());
    }
}

TEST(RegionWriter, CopyReadsBackInPythonAndThroughOurReader) {
    if (!have_python_peers())
        VELMORA_PEER_MISSING()
            << "python3 with lz4 and xxhash (python3-lz4, python3-xxhash) is missing";
    testing::TempDir dir;
    ASSERT_EQ(run_fixture("make", dir.path()).exit_code, 0);
    auto reader = RegionReader::open(dir / "r.1.-1.mca");
    ASSERT_TRUE(reader);
    fs::create_directories(dir / "out");
    auto writer = RegionWriter::create(dir / "out" / "r.1.-1.mca");
    ASSERT_TRUE(writer) << writer.error().message;
    // Reverse order: records land in write order, not slot order.
    for (const auto& [x, z] :
         std::vector<std::pair<int, int>>{{63, -2}, {40, -20}, {33, -1}, {32, -32}}) {
        auto record = reader->read_chunk(x, z);
        ASSERT_TRUE(record && record->has_value());
        ASSERT_TRUE(writer->write_chunk(x, z, **record));
    }
    // Publishing takes the writer by move; it must not be used for more chunks afterwards.
    ASSERT_TRUE(RegionWriter::publish(std::move(*writer)));
    const auto checked = run_fixture("check", dir / "out" / "r.1.-1.mca");
    ASSERT_EQ(checked.exit_code, 0) << checked.err;
    // Each line begins with the slot, the timestamp and the compression ID, and ends with the
    // payload's length and first 20 characters. Chunk 63,-2 sits at local 31,30, so its slot is 30
    // * 32 + 31 = 991. The lines follow the order in which the chunks were written.
    EXPECT_EQ(checked.out,
              "991 1063 4 1 3600 chunk 63 -2 chunk 63\n"
              "392 1040 3 1 3900 chunk 40 -20 chunk 4\n"
              "993 1033 2 1 3600 chunk 33 -1 chunk 33\n"
              "0 1032 1 1 3900 chunk 32 -32 chunk 3\n");
    // The temporary file must be gone after publishing, and chunks this small must not have
    // produced external files.
    EXPECT_EQ(files_in(dir / "out"), std::vector<fs::path>{"r.1.-1.mca"});
}

TEST(RegionWriter, InlineAndExternalBoundaries) {
    testing::TempDir dir;
    auto writer = RegionWriter::create(dir / "r.0.0.mca");
    ASSERT_TRUE(writer);
    // The slot's sector count is one byte, so 255 sectors is the most a record can take inside the
    // region file. The first payload just fits; one byte more moves the payload to its own file.
    const Bytes below(external_payload_threshold - 1, 7), at(external_payload_threshold, 8);
    ASSERT_TRUE(writer->write_chunk(0, 0, {below, 11, ChunkCompression::Zlib}));
    ASSERT_TRUE(writer->write_chunk(1, 0, {at, 12, ChunkCompression::Lz4}));
    ASSERT_TRUE(writer->write_chunk(2, 0, {{}, 13, ChunkCompression::Uncompressed}));
    ASSERT_TRUE(RegionWriter::publish(std::move(*writer)));
    EXPECT_EQ(files_in(dir.path()), (std::vector<fs::path>{"c.1.0.mcc", "r.0.0.mca"}));
    // Two header sectors, 255 for the inline chunk, one for the stub that points to the external
    // file and one for the empty chunk.
    EXPECT_EQ(fs::file_size(dir / "r.0.0.mca"), (2 + 255 + 1 + 1) * 4096u);

    auto reader = RegionReader::open(dir / "r.0.0.mca");
    ASSERT_TRUE(reader);
    // Records are packed without gaps: the first starts at sector 2 behind the header, the next at
    // 2 + 255 = 257, the last at 258.
    EXPECT_EQ(reader->locations[0], 2u << 8 | 255);
    EXPECT_EQ(reader->locations[1], 257u << 8 | 1);
    EXPECT_EQ(reader->locations[2], 258u << 8 | 1);
    const std::string raw = testing::read_file(dir / "r.0.0.mca");
    // The stub's length of 1 covers just the compression byte, and 0x84 is the external flag 0x80
    // plus the Lz4 ID 4. The explicit size is needed because the expected string begins with zero
    // bytes.
    EXPECT_EQ(raw.substr(257 * 4096, 5), std::string("\0\0\0\1\x84", 5));
    for (const auto& [x, want] :
         std::vector<std::pair<int, ChunkRecord>>{{0, {below, 11, ChunkCompression::Zlib}},
                                                  {1, {at, 12, ChunkCompression::Lz4}},
                                                  {2, {{}, 13, ChunkCompression::Uncompressed}}}) {
        auto got = reader->read_chunk(x, 0);
        ASSERT_TRUE(got && got->has_value()) << x;
        // The whole record is compared, so the external chunk must come back with its payload
        // joined in and the plain Lz4 ID, without the flag.
        EXPECT_EQ(**got, want) << x;
    }
}

TEST(RegionReader, AnExternalChunkFileIsReadWholeUpToTheLimitAndRefusedPastIt) {
    testing::TempDir dir;
    auto writer = RegionWriter::create(dir / "r.0.0.mca");
    ASSERT_TRUE(writer);
    const Bytes at(external_payload_threshold, 8);
    ASSERT_TRUE(writer->write_chunk(1, 0, {at, 12, ChunkCompression::Lz4}));
    ASSERT_TRUE(RegionWriter::publish(std::move(*writer)));
    auto reader = RegionReader::open(dir / "r.0.0.mca");
    ASSERT_TRUE(reader);

    // Growing the file pads it with zeros that are not valid Lz4 data. That does not matter here,
    // since read_chunk returns the payload still compressed. The reader was opened before the
    // resize, so the size has to be looked at when the chunk is read.
    fs::resize_file(dir / "c.1.0.mcc", max_payload);
    auto whole = reader->read_chunk(1, 0);
    ASSERT_TRUE(whole && whole->has_value()) << (whole ? "absent" : whole.error().message);
    EXPECT_EQ((*whole)->payload.size(), max_payload);

    // The limit is inclusive: max_payload bytes are accepted and one more is an error, not a
    // shortened payload or an absent chunk.
    fs::resize_file(dir / "c.1.0.mcc", max_payload + 1);
    auto over = reader->read_chunk(1, 0);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "external chunk compressed limit exceeded");
}

TEST(RegionWriter, EmptyWriterPublishesTwoZeroTables) {
    testing::TempDir dir;
    // The folder "sub" does not exist yet, so create has to make it.
    auto writer = RegionWriter::create(dir / "sub" / "r.-3.4.mca");
    ASSERT_TRUE(writer);
    ASSERT_TRUE(RegionWriter::publish(std::move(*writer)));
    EXPECT_EQ(testing::read_file(dir / "sub" / "r.-3.4.mca"), std::string(8192, '\0'));
    EXPECT_EQ(files_in(dir / "sub"), std::vector<fs::path>{"r.-3.4.mca"});
}

TEST(RegionWriter, AFailedWriterLeavesNothingBehind) {
    testing::TempDir dir;
    {
        // The inner scope destroys the writer before the folder is inspected, so the check
        // afterwards also covers what its destructor removes.
        auto writer = RegionWriter::create(dir / "r.0.0.mca");
        ASSERT_TRUE(writer);
        // This chunk goes to an external file, which gives the cleanup a second file to remove
        // besides the temporary region.
        ASSERT_TRUE(writer->write_chunk(
            3, 3, {Bytes(external_payload_threshold, 1), 0, ChunkCompression::Zlib}));
        ASSERT_TRUE(writer->write_chunk(4, 4, {Bytes(10, 1), 0, ChunkCompression::Zlib}));
        // A repeated chunk is refused and puts the writer into a lasting failed state: the next
        // write is valid on its own but is refused too, and so is publishing.
        auto again = writer->write_chunk(4, 4, {Bytes(10, 1), 0, ChunkCompression::Zlib});
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message, "chunk already written");
        auto later = writer->write_chunk(5, 5, {Bytes(10, 1), 0, ChunkCompression::Zlib});
        ASSERT_FALSE(later);
        EXPECT_EQ(later.error().message, "region writer failed previously");
        auto published = RegionWriter::publish(std::move(*writer));
        ASSERT_FALSE(published);
        EXPECT_EQ(published.error().message, "cannot publish a failed region writer");
    }
    EXPECT_TRUE(files_in(dir.path()).empty());

    // Refused arguments fail the writer too.
    auto writer = RegionWriter::create(dir / "r.0.0.mca");
    ASSERT_TRUE(writer);
    // Chunk 32,0 belongs to region 1,0. After this refusal the oversized payload below reports the
    // earlier failure, which shows that the state is tested before the payload's size.
    auto foreign = writer->write_chunk(32, 0, {Bytes(1), 0, ChunkCompression::Zlib});
    EXPECT_EQ(foreign.error().message, "chunk does not belong to this region");
    auto huge = writer->write_chunk(0, 0, {Bytes(max_payload + 1), 0, ChunkCompression::Zlib});
    EXPECT_EQ(huge.error().message, "region writer failed previously");
}

TEST(RegionWriter, NeverReplacesAnExistingFile) {
    testing::TempDir dir;
    testing::write_file(dir / "r.0.0.mca", "old");
    // An existing destination is detected at creation, before a temporary file is left in the
    // folder.
    auto refused = RegionWriter::create(dir / "r.0.0.mca");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "destination region already exists");
    EXPECT_EQ(refused.error().kind, IoErrorKind::already_exists);
    EXPECT_EQ(files_in(dir.path()), std::vector<fs::path>{"r.0.0.mca"});

    // Someone else creates the destination while the writer works.
    auto writer = RegionWriter::create(dir / "r.1.0.mca");
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write_chunk(32, 0, {Bytes(10, 1), 0, ChunkCompression::Zlib}));
    // The destination was free when the writer was created, so that first check cannot catch this
    // one. The final step itself must refuse to overwrite, which is why the error kind is system
    // and not already_exists.
    testing::write_file(dir / "r.1.0.mca", "theirs");
    auto published = RegionWriter::publish(std::move(*writer));
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().kind, IoErrorKind::system);
    EXPECT_EQ(testing::read_file(dir / "r.1.0.mca"), "theirs");

    // An external chunk file that is already there is left alone and fails the writer.
    testing::write_file(dir / "c.64.0.mcc", "theirs too");
    auto third = RegionWriter::create(dir / "r.2.0.mca");
    ASSERT_TRUE(third);
    // The payload is at the threshold, so the writer needs the name c.64.0.mcc, which is taken.
    // The external file is created during write_chunk, so the conflict shows up here and not at
    // publishing.
    auto external = third->write_chunk(
        64, 0, {Bytes(external_payload_threshold, 1), 0, ChunkCompression::Zlib});
    ASSERT_FALSE(external);
    EXPECT_EQ(external.error().code, std::errc::file_exists);
    auto next = third->write_chunk(65, 0, {Bytes(1), 0, ChunkCompression::Zlib});
    EXPECT_EQ(next.error().message, "region writer failed previously");
    EXPECT_EQ(testing::read_file(dir / "c.64.0.mcc"), "theirs too");
    // r.0.0, r.1.0 and c.64.0 as they were, and the live writer's temporary file.
    EXPECT_EQ(files_in(dir.path()).size(), 4u);
}

TEST(RegionWriter, StoppedAtAnyStepLeavesNoPartialFileUnderAFinalName) {
    testing::TempDir dir;
    // The sizes exercise both storage paths: 5000 bytes plus the record's header take two sectors
    // in the region file, and the larger payload goes to an external file.
    const Bytes big(external_payload_threshold + 10, 3), small(5000, 4);
    const auto action = [&](platform::DurableSteps& steps) {
        // _Exit ends the process without running destructors, so the writer gets no chance to
        // clean up. The distinct codes tell which call failed.
        auto writer = RegionWriter::create(dir / "r.0.0.mca", steps);
        if (!writer) std::_Exit(3);
        if (!writer->write_chunk(0, 0, {small, 1, ChunkCompression::Zlib})) std::_Exit(4);
        if (!writer->write_chunk(1, 0, {big, 2, ChunkCompression::Zlib})) std::_Exit(5);
        if (!RegionWriter::publish(std::move(*writer))) std::_Exit(6);
    };
    const auto check = [&](std::size_t n, bool finished) {
        // The external file can appear before the region that refers to it, so finding it alone is
        // allowed, but it must have its full size.
        if (fs::exists(dir / "c.1.0.mcc")) {
            EXPECT_EQ(fs::file_size(dir / "c.1.0.mcc"), big.size()) << n;
        }
        // Once the region has its final name, both chunks must be readable, including the one
        // outside it. A region published ahead of its external file would fail here.
        if (fs::exists(dir / "r.0.0.mca")) {
            auto reader = RegionReader::open(dir / "r.0.0.mca");
            ASSERT_TRUE(reader) << n;
            auto first = reader->read_chunk(0, 0);
            auto second = reader->read_chunk(1, 0);
            ASSERT_TRUE(first && first->has_value() && second && second->has_value()) << n;
            EXPECT_EQ((*first)->payload, small) << n;
            EXPECT_EQ((*second)->payload, big) << n;
        } else {
            // Without a region file the run must have been cut short; a finished run has to leave
            // one.
            EXPECT_FALSE(finished) << n;
        }
        // The folder is shared by all the runs, and create refuses a name that exists, so
        // leftovers would make the next run fail for the wrong reason.
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
    };
    // The lower bound guards against a run in which hardly a step was intercepted and the checks
    // proved little.
    EXPECT_GT(testing::stop_at_every_step(action, check), 5u);
}

TEST(RegionWriter, AFailureAtAnyStepLeavesNothingOrTheWholeFile) {
    const Bytes big(external_payload_threshold + 10, 3), small(5000, 4);
    // The failing step moves forward by one each round, with a fresh folder. The loop has no fixed
    // bound, because the number of steps is known only once a run gets through without reaching
    // the fault.
    for (std::size_t at = 1;; ++at) {
        testing::TempDir dir;
        testing::FaultySteps steps(at, testing::FaultySteps::Fault::fail);
        bool done = false;
        {
            auto writer = RegionWriter::create(dir / "r.0.0.mca", steps);
            // The chain stops at the first failure, and leaving the scope then destroys the
            // writer, so its cleanup is finished before the folder is examined.
            done = writer && writer->write_chunk(0, 0, {small, 1, ChunkCompression::Zlib}) &&
                   writer->write_chunk(1, 0, {big, 2, ChunkCompression::Zlib}) &&
                   RegionWriter::publish(std::move(*writer));
        }
        // The region may exist even when done is false, since a step can fail after the file has
        // its final name. In that case it must be complete together with its external chunk;
        // otherwise no file may remain, temporary or external.
        if (fs::exists(dir / "r.0.0.mca")) {
            auto reader = RegionReader::open(dir / "r.0.0.mca");
            ASSERT_TRUE(reader) << at;
            auto second = reader->read_chunk(1, 0);
            ASSERT_TRUE(second && second->has_value()) << "step " << at;
            EXPECT_EQ((*second)->payload, big) << at;
        } else {
            EXPECT_TRUE(files_in(dir.path()).empty()) << at;
        }
        // Fewer recorded steps than the chosen number means the fault never fired. If a clean run
        // takes 12 steps, round 13 ends the loop, and that run must have succeeded.
        if (steps.steps().size() < at) {
            EXPECT_TRUE(done);
            break;
        }
    }
}

}  // namespace
}  // namespace velmora::world::region
