// Restores: a whole world and one dimension put back from our own archives, the hostile
// archives built with Python that must leave the world untouched, the older DIM-1 layout,
// and a failure at every durable step leaving the world as it was or fully restored.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "peer.hpp"
#include "velmora/server/backups/backup.hpp"
#include "velmora/server/backups/restore.hpp"
#include "velmora/testing/durable_step_faults.hpp"

namespace velmora::server::backups {
namespace {

namespace fs = std::filesystem;
using test::make_server;
using test::zip_peer;

// Restores archives into a temporary server folder and compares whole folders before and after.
// The Restore fixture makes a backup, then changes the world, so `original` and `changed` tell a
// restored world from an untouched one. `settings_for` and `options` build the arguments, with a
// fixed time, optional limits and replaceable durable steps, and `tree` reads a folder into a map
// for comparison. Tests about failures pass in steps that refuse certain renames or the nth
// operation, then check the world, the folder set aside and the staging folder.
server_launch::Settings settings_for(const std::string& world) {
    server_launch::Settings settings;
    settings.world.name = world;
    return settings;
}

// The fixed time gives the folder for replaced worlds a known name. It also makes two restores in
// one test share that name, so the second is refused if it has the same thing to move aside.
const WallTime now = WallTime(std::chrono::seconds(1798761599));  // 2026-12-31_23-59-59

// Only a pointer to the steps is kept, so an object passed in has to outlive the restore that uses
// the options. Without arguments the real system steps and the default limits apply.
RestoreOptions options(platform::DurableSteps& steps = platform::DurableSteps::system(),
                       RestoreLimits limits = {}) {
    return RestoreOptions{now, limits, &steps};
}

// Every file below a folder with its content, to compare worlds.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    // A missing folder counts as empty, because the directory iterator would throw on it.
    if (!fs::exists(root)) return files;
    // Only regular files are recorded, so a difference in empty folders does not show in a
    // comparison.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).generic_string()] =
                testing::read_file(entry.path());
    return files;
}

// The order in SetUp matters: the backup and `original` are taken from the same state, and the
// edits come after both. `original` still holds the two session.lock files, which the archive
// leaves out, so tests that expect a restored world remove them first.
class Restore : public ::testing::Test {
  protected:
    void SetUp() override {
        make_server(dir.path());
        auto made = create_backup(dir.path(), "world", archive);
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
        // archive.
        ASSERT_TRUE(made) << made.error().message;
        original = tree(dir / "world");
        // The world moves on after the backup.
        testing::write_file(dir / "world" / "level.dat", "newer level");
        testing::write_file(dir / "world" / "region" / "r.5.5.mca", "new region");
        changed = tree(dir / "world");
    }

    testing::TempDir dir;
    const std::string archive = "2026-01-01_00-00-00-manual.zip";
    std::map<std::string, std::string> original, changed;
};

TEST_F(Restore, WholeWorldComesBackAndTheReplacedOneIsKept) {
    // Edited after the backup, to show below that a restore of the world leaves the present
    // server.toml alone although the archive holds an older one.
    testing::write_file(dir / "server.toml", "[world]\nname = \"world\"\n# edited\n");
    auto restored = restore_world(dir.path(), settings_for("world"), archive, options());
    ASSERT_TRUE(restored) << restored.error().message;
    const fs::path aside = dir / "backups" / "replaced-2026-12-31_23-59-59" / "world";
    // The result is the place where the replaced world now lies, under a folder named after the
    // time of the restore.
    EXPECT_EQ(*restored, aside);
    auto without_lock = original;
    without_lock.erase("session.lock");
    without_lock.erase("DIM-1/session.lock");
    EXPECT_EQ(tree(dir / "world"), without_lock);
    EXPECT_EQ(tree(aside), changed);
    // The staging folder is removed once the restore is done.
    EXPECT_FALSE(fs::exists(dir / ".velmora" / "restore"));
    EXPECT_EQ(testing::read_file(dir / "server.toml"), "[world]\nname = \"world\"\n# edited\n");
    // The replaced- folder in backups/ is not counted as a backup.
    EXPECT_EQ(list_backups(dir.path()).size(), 1u);

    // Without a world in place, nothing is moved aside.
    fs::remove_all(dir / "world");
    auto into_empty = restore_world(dir.path(), settings_for("world"), archive, options());
    ASSERT_TRUE(into_empty) << into_empty.error().message;
    // Success with an empty optional means that nothing was replaced. The same fixed time causes
    // no clash here, because no second folder has to be moved aside.
    EXPECT_EQ(*into_empty, std::nullopt);
    EXPECT_EQ(tree(dir / "world"), without_lock);
}

TEST_F(Restore, RefusesArchivesItShouldNotOpen) {
    // The name has to be that of a listed backup. The first row points at a file that does exist,
    // but outside backups/, and gets the same answer as a missing one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../server.toml",
         "\"../server.toml\" is not a backup in backups/ (`velmora-server backups` lists them)"},
        {"missing.zip",
         "\"missing.zip\" is not a backup in backups/ (`velmora-server backups` lists them)"},
        {"", "\"\" is not a backup in backups/ (`velmora-server backups` lists them)"},
    };
    for (const auto& [name, want] : cases) {
        auto restored = restore_world(dir.path(), settings_for("world"), name, options());
        ASSERT_FALSE(restored) << name;
        EXPECT_EQ(restored.error().message, want);
    }
    // An archive belongs to a world if it holds that world's level.dat, so a settings file with
    // another name is refused before any staging folder is made.
    auto other = restore_world(dir.path(), settings_for("other"), archive, options());
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message,
              archive + " holds no world named \"other\" (no other/level.dat)");
    EXPECT_FALSE(fs::exists(dir / ".velmora" / "restore"));
    EXPECT_EQ(tree(dir / "world"), changed);
}

TEST_F(Restore, HostileArchivesLeaveTheWorldAndEverythingOutsideStagingAlone) {
    ASSERT_EQ(zip_peer("hostile", dir / "backups").exit_code, 0);
    // Low limits let small archives exceed them: 30 entries, and 4 << 20 or 4194304 bytes once
    // unpacked, the number in the `bomb` message. The archive with 41 entries is refused by its
    // count.
    const RestoreLimits small{30, 4 << 20};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"slip",
         "entry \"world/../../evil.txt\" has an unsafe path (outside the folder, or a name the "
         "system refuses)"},
        {"absolute",
         "entry \"/tmp/velmora-evil.txt\" has an unsafe path (outside the folder, or a name the "
         "system refuses)"},
        {"drive",
         "entry \"C:/evil.txt\" has an unsafe path (outside the folder, or a name the system "
         "refuses)"},
        {"backslash",
         "entry \"world\\\\..\\\\..\\\\evil.txt\" has an unsafe path (outside the folder, or a "
         "name the system refuses)"},
        {"unc",
         "entry \"\\\\\\\\server\\\\share\\\\evil.txt\" has an unsafe path (outside the folder, or "
         "a name the system refuses)"},
        {"reserved",
         "entry \"world/CON.txt\" has an unsafe path (outside the folder, or a name the system "
         "refuses)"},
        {"link", "entry \"world/region\" is a link, which a restore does not unpack"},
        {"bomb", "unpacks to more than 4194304 bytes, more than a restore unpacks"},
        {"many", "holds 41 entries, more than the 30 a restore unpacks"},
        {"nul",
         "entry \"world/a b.txt\" has an unsafe path (outside the folder, or a name the system "
         "refuses)"},
        {"hidden", "the names in its central directory cannot be read"},
        {"crc", "CRC error"},
        {"liar",
         "entry \"world/region/r.0.0.mca\" unpacks to more than the 1024 bytes it declares"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The number in the file name follows the row up to 08 and then skips 09 to 11, which
        // belong to the archives called modes, nether and legacy: row 8 gives 08 and row 9 gives
        // 12. A new row has to fit this numbering and the names that zip_peer.py writes.
        const std::string name =
            fmt::format("2020-01-01_00-00-{:02}-{}.zip", i < 9 ? i : i + 3, cases[i].first);
        auto restored = restore_world(dir.path(), settings_for("world"), name,
                                      options(platform::DurableSteps::system(), small));
        ASSERT_FALSE(restored) << name;
        EXPECT_EQ(restored.error().message, name + ": " + cases[i].second);
        // The fixture is shared by all rows, so this check also makes sure that the next row
        // starts from the same world.
        EXPECT_EQ(tree(dir / "world"), changed) << name;
        // Joined to the server folder, `world/../../evil.txt` would land right beside it, in the
        // parent folder.
        EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil.txt"));
        EXPECT_FALSE(fs::exists(dir / "evil.txt"));
        EXPECT_FALSE(fs::exists("/tmp/velmora-evil.txt"));
    }
    // An entry that does not read back whole leaves what was unpacked for a look.
    EXPECT_TRUE(fs::exists(dir / ".velmora" / "restore" / "world" / "level.dat"));
    // No mode bits come from an entry.
    auto modes = restore_world(dir.path(), settings_for("world"), "2020-01-01_00-00-09-modes.zip",
                               options());
    ASSERT_TRUE(modes) << modes.error().message;
    EXPECT_EQ(fs::status(dir / "world" / "level.dat").permissions() &
                  (fs::perms::set_uid | fs::perms::others_exec),
              fs::perms::none);
}

TEST_F(Restore, AnArchiveWithZip64EndRecordsRestores) {
    ASSERT_EQ(zip_peer("hostile", dir / "backups").exit_code, 0);
    auto restored = restore_world(dir.path(), settings_for("world"),
                                  "2020-01-01_00-00-15-zip64.zip", options());
    ASSERT_TRUE(restored) << restored.error().message;
    // The world now holds just the two files of the archive: a restore replaces the folder and
    // does not merge, so the old DIM-1 and advancements are gone.
    EXPECT_EQ(tree(dir / "world"),
              (std::map<std::string, std::string>{{"level.dat", "zip64 level"},
                                                  {"region/r.0.0.mca", "zip64 region"}}));
}

// The sizes the entries declare are weighed against the free space before anything is
// unpacked; a failed restore's staging is gone at the next one.
TEST_F(Restore, AWorldTooLargeForTheFreeSpaceIsRefusedBeforeUnpacking) {
    const fs::path staging = dir / ".velmora" / "restore";
    fs::create_directories(staging);
    // Stands for what an earlier failed restore left behind; the refusal below still has to clear
    // it away.
    testing::write_file(staging / "left-by-a-failed-restore", "x");
    auto small = options();
    // Sets the free space by hand, so the test does not depend on the disk it runs on.
    small.free_bytes = 100;
    auto refused = restore_world(dir.path(), settings_for("world"), archive, small);
    ASSERT_FALSE(refused);
    const std::string& message = refused.error().message;
    EXPECT_TRUE(message.starts_with(archive + ": unpacks to ")) << message;
    EXPECT_TRUE(message.ends_with(" bytes, but only 100 bytes are free in " + staging.string()))
        << message;
    EXPECT_EQ(tree(dir / "world"), changed);
    EXPECT_FALSE(fs::exists(staging)) << "nothing was unpacked, and the old staging is gone";

    // 1 MiB is plenty: the five world files come to 23018 bytes. The same archive now restores, so
    // the refusal came from the free space alone.
    small.free_bytes = 1 << 20;
    auto restored = restore_world(dir.path(), settings_for("world"), archive, small);
    ASSERT_TRUE(restored) << restored.error().message;
}

TEST_F(Restore, DimensionRestorePassesOverWhatIsNotItsOwn) {
    ASSERT_EQ(zip_peer("hostile", dir / "backups").exit_code, 0);
    // The short id `the_nether` is accepted here and the full one further down; both mean the same
    // dimension.
    auto restored = restore_dimension(dir.path(), settings_for("world"),
                                      "2020-01-01_00-00-10-nether.zip", "the_nether", options());
    ASSERT_TRUE(restored) << restored.error().message;
    // What was set aside keeps its path below the world's name, so it is clear where it came from.
    EXPECT_EQ(*restored, dir / "backups" / "replaced-2026-12-31_23-59-59" / "world" / "DIM-1");
    // This world keeps its nether in DIM-1 (the older layout): that is where it goes.
    EXPECT_EQ(tree(dir / "world" / "DIM-1"),
              (std::map<std::string, std::string>{{"region/r.0.0.mca", "nether region"}}));
    EXPECT_FALSE(fs::exists(dir / "world" / "dimensions"));
    // The old folder is moved as it was, including the session.lock that a backup would have left
    // out.
    EXPECT_EQ(tree(dir / "backups" / "replaced-2026-12-31_23-59-59" / "world" / "DIM-1"),
              (std::map<std::string, std::string>{{"region/r.0.0.mca", "nether"},
                                                  {"session.lock", "lock"}}));
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil.txt"));

    // A second restore within the same second meets the first one's aside folder.
    auto again =
        restore_dimension(dir.path(), settings_for("world"), "2020-01-01_00-00-10-nether.zip",
                          "minecraft:the_nether", options());
    // The clash is found before anything is moved: the world keeps the nether from the first
    // restore, and the folder set aside is not overwritten.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message,
              (dir / "backups" / "replaced-2026-12-31_23-59-59" / "world" / "DIM-1").string() +
                  " exists already; try again in a second");
    EXPECT_EQ(tree(dir / "world" / "DIM-1"),
              (std::map<std::string, std::string>{{"region/r.0.0.mca", "nether region"}}));
}

TEST_F(Restore, DimensionLayouts) {
    ASSERT_EQ(zip_peer("hostile", dir / "backups").exit_code, 0);
    // A world of the current layout gets the nether back in dimensions/, also from an
    // archive of the older layout.
    fs::remove_all(dir / "world" / "DIM-1");
    // With DIM-1 gone, this folder is what marks the world as one of the current layout. The
    // layout of the world decides where the dimension goes, not the layout of the archive.
    fs::create_directories(dir / "world" / "dimensions" / "minecraft" / "the_nether" / "region");
    auto from_legacy =
        restore_dimension(dir.path(), settings_for("world"), "2020-01-01_00-00-11-legacy.zip",
                          "minecraft:the_nether", options());
    ASSERT_TRUE(from_legacy) << from_legacy.error().message;
    EXPECT_EQ(tree(dir / "world" / "dimensions" / "minecraft" / "the_nether"),
              (std::map<std::string, std::string>{{"region/r.0.0.mca", "legacy nether region"}}));
    EXPECT_FALSE(fs::exists(dir / "world" / "DIM-1"));

    // A dimension the world does not have yet is created with its parents.
    auto made = create_backup(dir.path(), "world", "2026-02-01_00-00-00-with-end.zip");
    ASSERT_TRUE(made);
    // Nothing in the archive lies under this dimension's folder, and the message names the place
    // that was searched, with the id's path turned into nested folders.
    auto missing =
        restore_dimension(dir.path(), settings_for("world"), "2026-02-01_00-00-00-with-end.zip",
                          "mymod:deep/caves", options());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "2026-02-01_00-00-00-with-end.zip holds nothing of the dimension mymod:deep/caves "
              "(no world/dimensions/mymod/deep/caves/)");
    // Now the world has the nether in neither layout, so the restore has to create dimensions/ and
    // the folders below it.
    fs::remove_all(dir / "world" / "dimensions");
    auto fresh =
        restore_dimension(dir.path(), settings_for("world"), "2026-02-01_00-00-00-with-end.zip",
                          "minecraft:the_nether", options());
    ASSERT_TRUE(fresh) << fresh.error().message;
    // Nothing was there to move aside, so the fixed time does not clash with the first restore of
    // this test.
    EXPECT_EQ(*fresh, std::nullopt);
    EXPECT_EQ(tree(dir / "world" / "dimensions" / "minecraft" / "the_nether"),
              (std::map<std::string, std::string>{{"region/r.0.0.mca", "legacy nether region"}}));
}

// Fails every rename after the first `allowed` ones.
class RenamesFailAfter final : public platform::ForwardingSteps {
  public:
    explicit RenamesFailAfter(int allowed)
        : ForwardingSteps(platform::DurableSteps::system()), allowed_(allowed) {}
    std::expected<void, std::error_code> rename_no_replace(const fs::path& from,
                                                           const fs::path& to) override {
        // The count is tested before it goes down: with 1 allowed, the first call passes and the
        // second and later ones fail.
        if (allowed_-- <= 0) return std::unexpected(std::make_error_code(std::errc::io_error));
        return ForwardingSteps::rename_no_replace(from, to);
    }

  private:
    int allowed_;
};

TEST_F(Restore, AFailedRenameBackSaysWhereTheOldWorldLies) {
    // The one rename allowed moves the world aside. Putting the backup in its place then fails,
    // and so does the attempt to move the old world back.
    RenamesFailAfter steps(1);
    auto restored = restore_world(dir.path(), settings_for("world"), archive, options(steps));
    ASSERT_FALSE(restored);
    const fs::path aside = dir / "backups" / "replaced-2026-12-31_23-59-59" / "world";
    // The message carries both failures and the path, because the person now has to move the world
    // back by hand.
    EXPECT_EQ(restored.error().message,
              "putting the backup in place: Input/output error; what it replaced could not be "
              "moved back and is in " +
                  aside.string());
    // The replaced world is still whole in the place that the message names.
    EXPECT_EQ(tree(aside), changed);
}

// Fails only the step that moves an unpacked folder out of staging into the world.
class PuttingInPlaceFails final : public platform::ForwardingSteps {
  public:
    explicit PuttingInPlaceFails(fs::path staging)
        : ForwardingSteps(platform::DurableSteps::system()), staging_(std::move(staging)) {}
    std::expected<void, std::error_code> rename_no_replace(const fs::path& from,
                                                           const fs::path& to) override {
        // Only a move that leaves staging is refused. Setting the old folder aside and bringing it
        // back both start outside staging, so they go through.
        if (inside(from) && !inside(to))
            return std::unexpected(std::make_error_code(std::errc::io_error));
        return ForwardingSteps::rename_no_replace(from, to);
    }

  private:
    bool inside(const fs::path& path) const {
        // Compares the paths as text without looking at the disk, so it also works for a target
        // that does not exist yet. Below staging the result is something like `world/DIM-1`; for
        // the server's world it is `../../world`, and the leading `..` means outside. An empty
        // result means the two can't be related, and has to be ruled out before the first part is
        // read.
        const auto rel = path.lexically_relative(staging_);
        return !rel.empty() && *rel.begin() != "..";
    }
    fs::path staging_;
};

TEST_F(Restore, ADimensionThatCantBePutInPlaceBringsTheOldOneBack) {
    // Makes the nether differ from the one in the backup; otherwise the old and the restored
    // folder would look the same below. `changed` is read again to include the edit.
    testing::write_file(dir / "world" / "DIM-1" / "region" / "r.0.0.mca", "newer nether");
    changed = tree(dir / "world");
    PuttingInPlaceFails steps(dir / ".velmora" / "restore");
    auto restored = restore_dimension(dir.path(), settings_for("world"), archive,
                                      "minecraft:the_nether", options(steps));
    ASSERT_FALSE(restored);
    // The message ends after the cause: since the old folder could be moved back, there is no path
    // to report.
    EXPECT_EQ(restored.error().message,
              "putting the backup's minecraft:the_nether in place: Input/output error");
    EXPECT_EQ(tree(dir / "world"), changed);
    // The staging folder is removed on this failure as well.
    EXPECT_FALSE(fs::exists(dir / ".velmora" / "restore"));
}

TEST_F(Restore, AFailureAtAnyStepLeavesTheWorldAsItWasOrRestored) {
    auto without_lock = original;
    without_lock.erase("session.lock");
    without_lock.erase("DIM-1/session.lock");
    // Each round runs a whole restore in which the nth durable step fails, starting from the same
    // changed world. The loop has no end of its own: it stops once n is past the last step, when a
    // restore has run without any fault.
    for (std::size_t n = 1;; ++n) {
        testing::FaultySteps steps(n, testing::FaultySteps::Fault::fail);
        auto restored = restore_world(dir.path(), settings_for("world"), archive, options(steps));
        const auto world = tree(dir / "world");
        if (restored) {
            EXPECT_EQ(world, without_lock) << "step " << n;
            // Fewer steps than n were taken, so the fault was never reached and every step has had
            // its turn.
            if (n > steps.steps().size()) break;
            // Only the folder syncs after the switch may fail unreported: the world is in
            // place by then.
            EXPECT_EQ(steps.steps()[n - 1].kind, testing::StepKind::sync_folder) << "step " << n;
            // Puts the changed world back where it was and removes the replaced- folder, so the
            // next round starts from the same state and does not meet a name that is already
            // taken.
            fs::remove_all(dir / "world");
            fs::rename(dir / "backups" / "replaced-2026-12-31_23-59-59" / "world", dir / "world");
            fs::remove_all(dir / "backups" / "replaced-2026-12-31_23-59-59");
            continue;
        }
        // A reported failure has to mean that the old world is in place and complete, whichever
        // step failed.
        EXPECT_EQ(world, changed) << "step " << n << ": " << restored.error().message;
        // The failed round may have made this folder already, and the next one uses the same name.
        fs::remove_all(dir / "backups" / "replaced-2026-12-31_23-59-59");
        // Keeps the loop from running forever if the number of steps kept growing or the restore
        // went on failing.
        ASSERT_LT(n, 200u);
    }
}

}  // namespace
}  // namespace velmora::server::backups
