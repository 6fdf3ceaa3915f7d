// Writing backup archives: what Python's zipfile and unzip -t read in them, the refusals that
// leave no archive, links, and an archive that only ever appears whole under its name.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <zip.h>

#include "peer.hpp"
#include "velmora/server/backups/backup.hpp"
#include "velmora/testing/durable_step_faults.hpp"

namespace velmora::server::backups {
namespace {

namespace fs = std::filesystem;
using test::make_server;
using test::zip_peer;

// Calls create_backup on the small server folder from make_server and judges the archive with
// independent readers: Python through zip_peer, unzip where it is installed, and libzip. A good
// run has to return the final path and leave no .part file. A refused run has to leave backups/ as
// it was. The last test ends the work at one durable step after another and accepts either no
// archive under the final name or a complete one.
TEST(CreateBackup, PythonReadsEntriesInOrderWithTheirOptions) {
    testing::TempDir dir;
    make_server(dir.path());
    auto path = create_backup(dir.path(), "world", "2026-01-01_00-00-00-manual.zip");
    ASSERT_TRUE(path) << path.error().message;
    // The returned path is the final name inside backups/, not the .part name.
    EXPECT_EQ(*path, dir / "backups" / "2026-01-01_00-00-00-manual.zip");
    EXPECT_FALSE(fs::exists(dir / "backups" / "2026-01-01_00-00-00-manual.zip.part"));
    // Archives hold the settings' secrets.
    EXPECT_EQ(fs::status(*path).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // World files come first, sorted by bytes, so `DIM-1` precedes `advancements` and `r.-1.0`
    // precedes `r.0.0`; the settings files follow. The session.lock files, the empty folder and
    // .velmora give no entries. The date is fixed, method 8 is deflate, and only world entries
    // carry the ZIP64 extra field. The 23 bytes of server.toml are 8 for `[world]` with its
    // newline and 15 for the name line.
    const auto seen = zip_peer("inspect", *path);
    ASSERT_EQ(seen.exit_code, 0) << seen.err;
    // name | date | method | external attributes | system | ZIP64 extra | size
    EXPECT_EQ(seen.out,
              "world/DIM-1/region/r.0.0.mca|1980,1,1,0,0,0|8|0|0|1|6\n"
              "world/advancements/a.json|1980,1,1,0,0,0|8|0|0|1|2\n"
              "world/level.dat|1980,1,1,0,0,0|8|0|0|1|10\n"
              "world/region/r.-1.0.mca|1980,1,1,0,0,0|8|0|0|1|3000\n"
              "world/region/r.0.0.mca|1980,1,1,0,0,0|8|0|0|1|20000\n"
              "server.toml|1980,1,1,0,0,0|8|0|0|0|23\n"
              "ops.json|1980,1,1,0,0,0|8|0|0|0|2\n"
              "banned-ips.json|1980,1,1,0,0,0|8|0|0|0|2\n"
              "testzip None\n");
    // unzip is an optional second opinion: on a machine without it, the Python check above stands
    // alone.
    if (testing::have_program("unzip")) {
        const auto tested = testing::run_process({"unzip", "-t", path->string()});
        EXPECT_EQ(tested.exit_code, 0) << tested.out << tested.err;
        EXPECT_NE(tested.out.find("No errors detected"), std::string::npos) << tested.out;
    }
}

TEST(CreateBackup, LargeFilesStreamAndNonAsciiNamesAreMarkedUtf8) {
    testing::TempDir dir;
    make_server(dir.path());
    // 65 MiB is 68157440 bytes, the size expected in the listing below.
    std::string big(65u << 20, '\0');
    // Marks the start of each 4096-byte block with the low byte of its number, so neighbouring
    // blocks differ. Block 255 gets 0xFF and block 256 starts again at 0.
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i / 4096);
    testing::write_file(dir / "world" / "big.dat", big);
    testing::write_file(dir / "world" / "caf\xC3\xA9.txt", "utf8");
    auto path = create_backup(dir.path(), "world", "2026-01-01_00-00-00-big.zip");
    ASSERT_TRUE(path) << path.error().message;
    const auto seen = zip_peer("inspect", *path);
    ASSERT_EQ(seen.exit_code, 0) << seen.err;
    EXPECT_NE(seen.out.find("world/big.dat|1980,1,1,0,0,0|8|0|0|1|68157440\n"), std::string::npos)
        << seen.out;
    // Python's zipfile decodes a name as cp437 unless its entry has the UTF-8 flag, so the
    // accented letter only comes out right when the flag is set.
    EXPECT_NE(seen.out.find("world/caf\xC3\xA9.txt|"), std::string::npos) << seen.out;
    EXPECT_NE(seen.out.find("testzip None"), std::string::npos);
}

TEST(CreateBackup, RefusalsLeaveNoArchive) {
    testing::TempDir dir;
    make_server(dir.path());
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::string world;
        std::string error;
    };
    // The expected messages are built before any setup runs. fs::canonical therefore needs the
    // .velmora folder that make_server created, and it resolves links in the temporary path too. A
    // world of `.` is the server folder itself, which puts backups/ inside it.
    const std::vector<Case> cases = {
        {"no world folder", [] {}, "missing",
         (dir / "missing").string() +
             ": no world folder to back up (`world.name` in server.toml names it)"},
        {"backups inside the world", [] {}, ".",
         (dir / "backups").string() + " must be outside the world " + (dir / ".").string()},
        {"unreadable settings file", [&] { fs::create_directories(dir / "whitelist.json"); },
         "world", (dir / "whitelist.json").string() + ": Is a directory"},
        {"link out of the world",
         [&] { fs::create_directory_symlink(dir / ".velmora", dir / "world" / "out"); }, "world",
         (dir / "world" / "out").string() + " links to " +
             fs::canonical(dir / ".velmora").string() +
             ", outside the world; move it into the world or remove the link"},
    };
    for (const auto& c : cases) {
        c.setup();
        auto made = create_backup(dir.path(), c.world, "2026-01-01_00-00-00-x.zip");
        ASSERT_FALSE(made) << c.name;
        EXPECT_EQ(made.error().message, c.error) << c.name;
        // Undoes whatever the setup made, so the next case fails for its own reason only.
        // fs::remove deletes the link and not the folder it points to, and neither call minds a
        // missing path.
        fs::remove_all(dir / "whitelist.json");
        fs::remove(dir / "world" / "out");
        // fs::is_empty throws for a missing path, so backups/ has to exist even after a refusal.
        EXPECT_TRUE(fs::is_empty(dir / "backups")) << c.name;
    }

    // An existing archive is never overwritten: its content stays `taken`, and the refused attempt
    // leaves no .part file beside it.
    testing::write_file(dir / "backups" / "2026-01-01_00-00-00-x.zip", "taken");
    auto taken = create_backup(dir.path(), "world", "2026-01-01_00-00-00-x.zip");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message,
              (dir / "backups" / "2026-01-01_00-00-00-x.zip").string() +
                  " exists already; try another name or try again in a second");
    EXPECT_EQ(testing::read_file(dir / "backups" / "2026-01-01_00-00-00-x.zip"), "taken");
    EXPECT_FALSE(fs::exists(dir / "backups" / "2026-01-01_00-00-00-x.zip.part"));
}

TEST(CreateBackup, LinksInsideTheWorldAreFollowedOnceAndLoopsEnd) {
    testing::TempDir dir;
    make_server(dir.path());
    // This link leads back to the world that is being walked, so following it blindly would never
    // end.
    fs::create_directory_symlink(dir / "world", dir / "world" / "advancements" / "loop");
    fs::create_symlink(dir / "world" / "level.dat", dir / "world" / "level-link.dat");
    auto path = create_backup(dir.path(), "world", "2026-01-01_00-00-00-links.zip");
    ASSERT_TRUE(path) << path.error().message;
    const auto seen = zip_peer("inspect", *path);
    ASSERT_EQ(seen.exit_code, 0) << seen.err;
    // The link to a file is stored as a plain entry with the 10 bytes of level.dat.
    EXPECT_NE(seen.out.find("world/level-link.dat|1980,1,1,0,0,0|8|0|0|1|10\n"), std::string::npos)
        << seen.out;
    // A link back into a folder already on the way down adds no entries of its own.
    EXPECT_EQ(seen.out.find("loop"), std::string::npos) << seen.out;

    // Links that meet again below each other: every level's folder once through a link, so
    // the walk stays linear in the folders instead of doubling at every level.
    for (int level = 0; level < 8; ++level) {
        const fs::path here = dir / "world" / fmt::format("d{}", level);
        fs::create_directories(here);
        // Both links point at the next level, which does not exist yet; a symbolic link may be
        // made before its target.
        for (const char* name : {"a", "b"})
            fs::create_directory_symlink(dir / "world" / fmt::format("d{}", level + 1),
                                         here / name);
    }
    fs::create_directories(dir / "world" / "d8");
    testing::write_file(dir / "world" / "d8" / "leaf.txt", "leaf");
    auto diamond = create_backup(dir.path(), "world", "2026-01-01_00-00-01-diamond.zip");
    ASSERT_TRUE(diamond) << diamond.error().message;
    const auto listed = zip_peer("inspect", *diamond);
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    std::size_t leaves = 0;
    for (std::size_t at = listed.out.find("leaf.txt|"); at != std::string::npos;
         at = listed.out.find("leaf.txt|", at + 1))
        ++leaves;
    // One leaf comes from d8 itself and one from the first link that reaches it. Following every
    // link would list 256 copies below d0, 128 below d1 and so on down to d8's own, 511 in all.
    EXPECT_EQ(leaves, 2u) << listed.out;
}

TEST(CreateBackup, StoppedAtAnyStepLeavesNoArchiveOrAWholeOne) {
    testing::TempDir dir;
    make_server(dir.path());
    const fs::path target = dir / "backups" / "2026-01-01_00-00-00-crash.zip";
    const auto action = [&](platform::DurableSteps& steps) {
        // std::_Exit ends the process at once without running destructors, so `dir` is not
        // destroyed here. Code 3 reports a backup that returned an error instead of being stopped.
        if (!create_backup(dir.path(), "world", "2026-01-01_00-00-00-crash.zip", steps))
            std::_Exit(3);
    };
    const auto check = [&](std::size_t n, bool finished) {
        if (fs::exists(target)) {
            int code = 0;
            // ZIP_CHECKCONS makes libzip check the archive's structure while opening it, so a
            // truncated file gives a null pointer here.
            zip_t* archive = zip_open(target.string().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
            ASSERT_NE(archive, nullptr) << "step " << n;
            // The 8 entries are the five world files and three settings files of make_server.
            EXPECT_EQ(zip_get_num_entries(archive, 0), 8) << "step " << n;
            zip_discard(archive);
        } else {
            // No archive is acceptable only when the run was stopped before its end.
            EXPECT_FALSE(finished) << "step " << n;
        }
        // Clears the way for the next run, which would otherwise be refused because the name is
        // taken.
        fs::remove_all(dir / "backups");
    };
    // Guards against a test that passes without having stopped anywhere.
    EXPECT_GT(testing::stop_at_every_step(action, check), 3u);
}

}  // namespace
}  // namespace velmora::server::backups
