// The restore request taken at a game start: the world (or one dimension) put back from a
// backup with the replaced one kept, and a failed restore only logged, the world unchanged.
#include <gtest/gtest.h>

#include <mutex>

#include "server_folder.hpp"
#include "velmora/server/backups/backup.hpp"
#include "velmora/server/supervisor/pending_restore.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::supervisor {
namespace {

namespace fs = std::filesystem;

// `level.dat` tells which world is in place: it says "before" when the backup is made and "after"
// when the restore is asked for. The second case names a zip that was never made; the third has a
// good zip but a dimension that climbs out of the world folder.
TEST(PendingRestore, puts_the_backup_in_place_once_or_logs_why_not) {
    const struct {
        std::optional<std::string> dimension;
        std::string_view backup;
        std::string_view logged;
        std::string_view level;  // the world's level.dat afterwards
    } cases[] = {
        {std::nullopt, "2026-01-01_00-00-00-manual.zip",
         "[Supervisor/INFO]: Restored 2026-01-01_00-00-00-manual.zip; the world it replaced is in ",
         "before"},
        {std::nullopt, "2020-01-01_00-00-00-gone.zip",
         "[Supervisor/ERROR]: Could not restore 2020-01-01_00-00-00-gone.zip: ", "after"},
        {"../../etc", "2026-01-01_00-00-00-manual.zip",
         "[Supervisor/ERROR]: Could not restore 2026-01-01_00-00-00-manual.zip (../../etc): ",
         "after"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        testing::TempDir dir;
        make_server_folder(dir.path());
        fs::create_directories(dir / "world");
        testing::write_file(dir / "world" / "level.dat", "before");
        ASSERT_TRUE(backups::create_backup(dir.path(), "world", "2026-01-01_00-00-00-manual.zip"));
        testing::write_file(dir / "world" / "level.dat", "after");

        testing::ManualClock clock;
        std::vector<std::string> lines;
        // The state keeps a pointer to the clock and a callback that writes to `lines`, so both
        // are declared before it and outlive it.
        auto state = ServerState::create(
            dir.path(), std::nullopt,
            {.clock = &clock, .print = [&](std::string_view line) { lines.emplace_back(line); }});
        state->set_restore_request({std::string(c.backup), c.dimension});
        const auto settings = server_launch::Settings::load(dir.path());
        ASSERT_TRUE(settings);
        // The result is true for the failed restores as well: a restore that can't be done is
        // logged and the game still starts.
        ASSERT_TRUE(apply_pending_restore(*state, *settings)) << "never stops the start";
        ASSERT_EQ(lines.size(), 1u);
        // The two error texts end at the colon, so the reason that follows is left open, and the
        // whole line is printed if the match fails.
        EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
        EXPECT_EQ(testing::read_file(dir / "world" / "level.dat"), c.level);
        if (c.level == "before") {
            // " is in " is 7 characters long, so the rest of the line from there is the path of
            // the folder set aside. The world that was replaced must still be there, with its
            // "after" file.
            const auto aside = lines[0].substr(lines[0].rfind(" is in ") + 7);
            EXPECT_EQ(testing::read_file(fs::path(aside) / "level.dat"), "after") << aside;
        }
        // One-shot: the next start has nothing to do.
        ASSERT_TRUE(apply_pending_restore(*state, *settings));
        // Still one line, in the failed cases too: a request is used up by the attempt and not
        // tried again at each start.
        EXPECT_EQ(lines.size(), 1u);
    }
}

}  // namespace
}  // namespace velmora::server::supervisor
