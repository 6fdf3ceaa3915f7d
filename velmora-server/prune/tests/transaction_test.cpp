// The prune transaction: a rewrite stopped before every one of its durable steps, and a
// rollback stopped the same way, recover to the files before or the files after, byte for
// byte; recovery of each state a work folder can be found in; the world-wide recovery.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "velmora/server/prune/commit.hpp"
#include "velmora/server/prune/journal.hpp"
#include "velmora/server/prune/transaction.hpp"
#include "velmora/testing/durable_step_faults.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::prune {
namespace {

namespace fs = std::filesystem;
namespace region = world::region;
using testing::read_file;
using testing::write_file;

// Every file below `folder` (links followed as files), by relative path.
std::map<std::string, std::string> tree(const fs::path& folder) {
    // Only regular files are recorded, so an empty folder left behind or removed makes no
    // difference to a comparison of two trees; tests that care about a folder check it directly.
    std::map<std::string, std::string> out;
    // A missing folder gives an empty map, where recursive_directory_iterator would throw.
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            out[fs::relative(entry.path(), folder).generic_string()] = read_file(entry.path());
    return out;
}

// A region file holding the chunks at `slots` of region (rx, rz), each with its own payload.
void make_region(const fs::path& path, const std::vector<std::size_t>& slots, std::int32_t rx = 0,
                 std::int32_t rz = 0) {
    fs::create_directories(path.parent_path());
    auto writer = region::RegionWriter::create(path);
    ASSERT_TRUE(writer) << writer.error().message;
    for (const std::size_t slot : slots) {
        // The payload starts with the name of the parent folder, so slot 2 reads "region chunk 2"
        // in terrain and "entities chunk 2" in entities. A file put back under the wrong kind
        // therefore differs in its bytes.
        const std::string text =
            path.parent_path().filename().string() + " chunk " + std::to_string(slot);
        region::ChunkRecord record{std::vector<std::uint8_t>(text.begin(), text.end()),
                                   static_cast<std::uint32_t>(1000 + slot),
                                   region::ChunkCompression::Uncompressed};
        // A slot is z * 32 + x within its region: slot 40 is x 8, z 1, and slot 5 of region (1, 0)
        // is chunk (37, 0).
        ASSERT_TRUE(writer->write_chunk(rx * 32 + std::int32_t(slot & 31),
                                        rz * 32 + std::int32_t(slot >> 5), record));
    }
    // A failed ASSERT returns from this helper only; the test that called it records the failure
    // but keeps running.
    ASSERT_TRUE(region::RegionWriter::publish(std::move(*writer)));
}

// Terrain keeps chunks 1 and 40, entities lose their only chunk, poi keeps chunk 3; an
// unrelated region file stays as it is.
void make_dimension(const fs::path& dimension) {
    make_region(dimension / "region" / "r.0.0.mca", {0, 1, 2, 40});
    make_region(dimension / "entities" / "r.0.0.mca", {2});
    make_region(dimension / "poi" / "r.0.0.mca", {0, 3});
    // The plan names r.0.0.mca alone, so this neighbour shows whether a commit touches other
    // regions of the same folder.
    make_region(dimension / "region" / "r.1.0.mca", {5}, 1, 0);
}

// One set of slots applies to all three kinds: pruning 0 and 2 turns terrain {0, 1, 2, 40} into
// {1, 40}, poi {0, 3} into {3} and entities {2} into nothing.
PrunePlanEntry plan() {
    PrunePlanEntry entry{"r.0.0.mca", {}};
    entry.pruned.set(0);
    entry.pruned.set(2);
    return entry;
}

// Lists the slots whose location entry is not zero. It reads no chunk data, so a slot with a
// damaged record still counts as present.
std::vector<std::size_t> present_slots(const fs::path& path) {
    auto reader = region::RegionReader::open(path);
    EXPECT_TRUE(reader) << path;
    std::vector<std::size_t> out;
    // The reader is tested in the loop condition because EXPECT_TRUE doesn't stop the function; a
    // file that can't be opened gives an empty list.
    for (std::size_t i = 0; reader && i < region::slots; ++i)
        if (reader->locations[i] != 0) out.push_back(i);
    return out;
}

// `dir` has to be declared before `dimension`, whose initialiser uses it. `dimension` is only a
// path here; each test fills it for itself.
class PruneTransaction : public ::testing::Test {
  protected:
    testing::TempDir dir;
    fs::path dimension = dir / "world";
};

TEST_F(PruneTransaction, ACommitKeepsTheRestOfEachKindAndRemovesKindsThatKeepNothing) {
    make_dimension(dimension);
    const auto before = tree(dimension);
    auto committed = commit_region_prune(dimension, plan());
    ASSERT_TRUE(committed) << committed.error().message;
    EXPECT_EQ(present_slots(dimension / "region" / "r.0.0.mca"), (std::vector<std::size_t>{1, 40}));
    EXPECT_EQ(present_slots(dimension / "poi" / "r.0.0.mca"), (std::vector<std::size_t>{3}));
    EXPECT_FALSE(fs::exists(dimension / "entities" / "r.0.0.mca"));
    // The emptied kind loses its file but keeps its folder, which tree() could not show.
    EXPECT_TRUE(fs::is_directory(dimension / "entities"));
    // operator[] yields an empty string if the neighbour is gone, so a lost file fails this
    // comparison just as a changed one does.
    EXPECT_EQ(tree(dimension)["region/r.1.0.mca"], before.at("region/r.1.0.mca"));
    EXPECT_FALSE(fs::exists(dimension / work_folder_name));
    EXPECT_FALSE(fs::exists(dimension / closed_folder_name));
    auto kept = region::RegionReader::open(dimension / "region" / "r.0.0.mca");
    ASSERT_TRUE(kept);
    auto chunk = kept->read_chunk(8, 1);  // slot 40
    // The outer test is for a read error, the inner one for a chunk that is absent.
    ASSERT_TRUE(chunk && *chunk);
    EXPECT_EQ(std::string((*chunk)->payload.begin(), (*chunk)->payload.end()), "region chunk 40");
    EXPECT_EQ((*chunk)->timestamp, 1040u);
}

TEST_F(PruneTransaction, AReadOnlyFileStaysReadOnlyAndAFolderNamedLikeARegionIsPassedOver) {
    make_region(dimension / "region" / "r.0.0.mca", {0, 1, 2});
    // A directory carries the region's name under poi, and there is no entities folder at all; the
    // commit has to succeed with terrain as the only real file.
    fs::create_directories(dimension / "poi" / "r.0.0.mca");
    fs::permissions(dimension / "region" / "r.0.0.mca", fs::perms(0444));
    auto committed = commit_region_prune(dimension, plan());
    ASSERT_TRUE(committed) << committed.error().message;
    EXPECT_EQ(present_slots(dimension / "region" / "r.0.0.mca"), (std::vector<std::size_t>{1}));
    EXPECT_EQ(fs::status(dimension / "region" / "r.0.0.mca").permissions(), fs::perms(0444));
    EXPECT_TRUE(fs::is_directory(dimension / "poi" / "r.0.0.mca"));
}

// One uninterrupted commit first supplies the `after` tree. The commit is then stopped at its
// durable steps in turn, and each time a plain recovery must yield exactly one of the two trees,
// never a mixture.
TEST_F(PruneTransaction, StoppedBeforeAnyStepRecoversToBeforeOrAfterByteForByte) {
    make_dimension(dimension);
    const auto before = tree(dimension);
    ASSERT_TRUE(commit_region_prune(dimension, plan()));
    const auto after = tree(dimension);
    // If the commit changed nothing, the comparisons below would hold without proving anything.
    ASSERT_NE(before, after);

    std::size_t rolled_back = 0, completed = 0;
    // A recovery may end in either tree, so the dimension is rebuilt from nothing before the next
    // run.
    const auto reset = [&] {
        fs::remove_all(dimension);
        make_dimension(dimension);
    };
    reset();
    const auto action = [&](platform::DurableSteps& steps) {
        // _Exit ends the process at once without running destructors, so nothing the fixture owns
        // is destroyed on this path; code 3 marks a commit that failed by itself.
        if (!commit_region_prune(dimension, plan(), steps)) std::_Exit(3);
    };
    const auto check = [&](std::size_t n, bool finished) {
        ASSERT_TRUE(recover_prune_transaction(dimension)) << "step " << n;
        // The tree covers the whole dimension, so a file left in the work folder also breaks
        // equality with both references.
        const auto now = tree(dimension);
        EXPECT_TRUE(now == before || now == after) << "step " << n;
        if (finished) {
            EXPECT_EQ(now, after);
        }
        (now == after ? completed : rolled_back) += 1;
        reset();
    };
    // The lower bounds keep the test from passing on too few stops, or on stops that all recover
    // the same way. A finished run alone brings `completed` to 1, so more than 1 is asked for.
    EXPECT_GT(testing::stop_at_every_step(action, check), 20u);
    EXPECT_GT(rolled_back, 0u);
    EXPECT_GT(completed, 1u);
}

// The state a rewrite leaves when it stops between its swaps: the journal in place, terrain
// already replaced, entities moved to removed-entities, poi not yet swapped.
void make_half_swapped(const fs::path& dimension) {
    const fs::path work = dimension / work_folder_name;
    for (const char* kind : {"region", "entities", "poi"}) {
        fs::create_directories(work / "old" / kind);
        // The second name must exist before the renames below: replacing or moving the live name
        // then leaves the old bytes reachable under old/.
        fs::create_hard_link(dimension / kind / "r.0.0.mca", work / "old" / kind / "r.0.0.mca");
    }
    // Holding only slot 1, this differs from the original terrain, so a rollback that skipped
    // terrain would be noticed.
    make_region(work / "new" / "region" / "r.0.0.mca", {1});
    write_file(work / "journal.json",
               R"({"name":"r.0.0.mca","kinds":["region","entities","poi"]})");
    // The rename replaces the live name only; old/region still refers to the file that was there
    // before.
    fs::rename(work / "new" / "region" / "r.0.0.mca", dimension / "region" / "r.0.0.mca");
    fs::rename(dimension / "entities" / "r.0.0.mca", work / "removed-entities");
}

// Here the recovery itself is interrupted. A second, undisturbed recovery has to finish from
// whatever the first one left, so every step of the rollback must be repeatable.
TEST_F(PruneTransaction, ARollbackStoppedAnywhereAndRunAgainRestoresEveryKind) {
    make_dimension(dimension);
    const auto before = tree(dimension);
    make_half_swapped(dimension);
    // A leftover copy of an earlier, interrupted rollback is overwritten.
    write_file(dimension / work_folder_name / "restore-region", "partial");
    const auto action = [&](platform::DurableSteps& steps) {
        if (!recover_prune_transaction(dimension, steps)) std::_Exit(3);
    };
    const auto check = [&](std::size_t n, bool) {
        ASSERT_TRUE(recover_prune_transaction(dimension)) << "step " << n;
        // Equality with `before` also requires that no journal, link or partial copy remains under
        // the work folder.
        EXPECT_EQ(tree(dimension), before) << "step " << n;
        fs::remove_all(dimension);
        make_dimension(dimension);
        // The half-swapped state is rebuilt without the partial restore-region file, so only the
        // first run starts with that leftover.
        make_half_swapped(dimension);
    };
    EXPECT_GT(testing::stop_at_every_step(action, check), 6u);
}

// Every case starts from the same swapped terrain file and differs only in the work folder's
// contents. Without a journal, or with a journal and a valid marker, the live file stays; a
// journal alone restores the old one; an unreadable journal or marker stops recovery.
TEST_F(PruneTransaction, RecoveryOfEachStateOfTheWorkFolder) {
    const fs::path work = dimension / work_folder_name;
    const std::string invalid_journal = "invalid prune journal; recovery files left in place";
    const std::string invalid_marker = "invalid prune commit marker; recovery files left in place";
    struct Case {
        std::string name;
        std::map<std::string, std::string> work_files;  // besides old/*/r.0.0.mca links
        std::string error;                              // empty: recovery succeeds
        bool rolled_back = false;
    };
    const std::string journal = R"({"name":"r.0.0.mca","kinds":["region"]})";
    // The marker counts only as the exact bytes "committed" plus a line feed. In the last case
    // column 43, counted from 1, is the colon right after "x".
    const std::vector<Case> cases = {
        {"no journal", {{"new/region/r.0.0.mca", "new"}}, ""},
        {"journal, no marker", {{"journal.json", journal}}, "", true},
        {"committed", {{"journal.json", journal}, {"committed", "committed\n"}}, ""},
        {"marker without line feed",
         {{"journal.json", journal}, {"committed", "committed"}},
         invalid_marker},
        {"marker with carriage return",
         {{"journal.json", journal}, {"committed", "committed\r\n"}},
         invalid_marker},
        {"journal with no kinds",
         {{"journal.json", R"({"name":"r.0.0.mca","kinds":[]})"}},
         invalid_journal},
        {"journal naming a folder",
         {{"journal.json", R"({"name":"region/r.0.0.mca","kinds":["region"]})"}},
         invalid_journal},
        {"journal with an extra member",
         {{"journal.json", R"({"name":"r.0.0.mca","kinds":["region"],"x":0})"}},
         "unknown field `x`, expected `name` or `kinds` at line 1 column 43"},
    };
    for (const auto& c : cases) {
        fs::remove_all(dimension);
        make_region(dimension / "region" / "r.0.0.mca", {7});
        // Read before the swap below, as the expected result of a rollback.
        const std::string original = read_file(dimension / "region" / "r.0.0.mca");
        fs::create_directories(work / "old" / "region");
        fs::create_hard_link(dimension / "region" / "r.0.0.mca",
                             work / "old" / "region" / "r.0.0.mca");
        for (const auto& [name, bytes] : c.work_files) {
            fs::create_directories((work / name).parent_path());
            write_file(work / name, bytes);
        }
        // The live file as a half-done swap would leave it.
        fs::remove(dimension / "region" / "r.0.0.mca");
        // The live name was removed first because it shared one file with old/region; writing
        // through it would have changed the saved copy too.
        write_file(dimension / "region" / "r.0.0.mca", "swapped");
        fs::create_directories(dimension / closed_folder_name);  // a leftover from an older run
        auto recovered = recover_prune_transaction(dimension);
        // Checked ahead of the error branch: the closed folder goes even when the journal or
        // marker is rejected.
        EXPECT_FALSE(fs::exists(dimension / closed_folder_name)) << c.name;
        if (!c.error.empty()) {
            ASSERT_FALSE(recovered) << c.name;
            EXPECT_EQ(recovered.error().message, c.error) << c.name;
            // After a rejected journal or marker the recovery files must survive.
            EXPECT_TRUE(fs::exists(work / "journal.json")) << c.name;
            continue;
        }
        ASSERT_TRUE(recovered) << c.name << ": " << recovered.error().message;
        EXPECT_FALSE(fs::exists(work)) << c.name;
        EXPECT_EQ(read_file(dimension / "region" / "r.0.0.mca"),
                  c.rolled_back ? original : "swapped")
            << c.name;
    }
}

// The journal lists poi last. An unchanged tree therefore shows that the missing link is found
// before region or entities, whose links are intact, are restored.
TEST_F(PruneTransaction, AMissingSecondNameStopsTheRollbackBeforeAnythingIsPutBack) {
    make_dimension(dimension);
    make_half_swapped(dimension);
    fs::remove(dimension / work_folder_name / "old" / "poi" / "r.0.0.mca");
    // Taken after the link is removed, so it describes exactly what recovery is given.
    const auto half = tree(dimension);
    auto recovered = recover_prune_transaction(dimension);
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.error().code, std::errc::no_such_file_or_directory);
    EXPECT_EQ(tree(dimension), half);
}

// Slot 40 is one the plan keeps, so the commit has to copy it and meets the damage.
TEST_F(PruneTransaction, ADamagedChunkFailsTheCommitAndPutsTheRegionBack) {
    make_dimension(dimension);
    // Slot 40's record claims more bytes than its sector holds: listed, yet read as absent.
    {
        // Opening for both reading and writing keeps the existing contents; output alone would
        // truncate the file.
        std::fstream file(dimension / "region" / "r.0.0.mca",
                          std::ios::in | std::ios::out | std::ios::binary);
        auto reader = region::RegionReader::open(dimension / "region" / "r.0.0.mca");
        ASSERT_TRUE(reader);
        // The upper bits of a location are the record's first 4096-byte sector and the low byte is
        // its sector count: 0x301 means sector 3, byte 12288.
        file.seekp(std::streamoff(reader->locations[40] >> 8) * 4096);
        // The length is big-endian, so these bytes claim 65536. The count of 4 is given because
        // the text contains zero bytes.
        file.write("\x00\x01\x00\x00", 4);
    }
    // The stream closed at the end of the block above, so the damage is on disk before this
    // snapshot is read.
    const auto before = tree(dimension);
    auto committed = commit_region_prune(dimension, plan());
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().message, "a chunk vanished while copying");
    EXPECT_EQ(tree(dimension), before);
}

TEST_F(PruneTransaction, AWorldRecoversEveryDimensionFolderAndNamesTheOneThatFails) {
    const fs::path world = dir / "world";
    // A world folder that doesn't exist has nothing to recover and counts as success.
    EXPECT_TRUE(recover_pending_prunes(dir / "not yet created"));
    // These are the three places a dimension may sit: the world folder itself, a DIM folder, and
    // dimensions/namespace/name.
    for (const fs::path& d : {world, world / "DIM-1", world / "dimensions" / "shop" / "mall"}) {
        make_region(d / "region" / "r.0.0.mca", {1});
        // An empty work folder holds no journal, so recovery just removes it.
        fs::create_directories(d / work_folder_name);
    }
    // Discovery has to pass over a plain file at the namespace level instead of failing on it.
    write_file(world / "dimensions" / "minecraft", "a file where a namespace folder would be");
    ASSERT_TRUE(recover_pending_prunes(world));
    for (const fs::path& d : {world, world / "DIM-1", world / "dimensions" / "shop" / "mall"})
        EXPECT_FALSE(fs::exists(d / work_folder_name)) << d;

    // "level" is not an accepted kind, so this journal is rejected and the message must name DIM1.
    fs::create_directories(world / "DIM1" / work_folder_name);
    write_file(world / "DIM1" / work_folder_name / "journal.json",
               R"({"name":"r.0.0.mca","kinds":["level"]})");
    auto failed = recover_pending_prunes(world);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message,
              "Chunk-prune recovery in " + (world / "DIM1").string() +
                  " failed: invalid prune journal; recovery files left in place; the world was not "
                  "opened");

    // Both are cleared so that the link below is the only possible cause of the next failure.
    fs::remove_all(world / "DIM1");
    fs::remove(world / "dimensions" / "minecraft");
    // The relative target resolves inside dimensions, to the link itself, so following it can only
    // end in an error.
    fs::create_directory_symlink("minecraft", world / "dimensions" / "minecraft");  // a loop
    auto undiscovered = recover_pending_prunes(world);
    ASSERT_FALSE(undiscovered);
    // Only the start and end are compared, as the system's own error text between them varies by
    // platform.
    EXPECT_TRUE(undiscovered.error().message.starts_with(
        "Cannot discover pending chunk-prune recovery in " + world.string() + ": "))
        << undiscovered.error();
    EXPECT_TRUE(undiscovered.error().message.ends_with("; the world was not opened"));
}

}  // namespace
}  // namespace velmora::server::prune
