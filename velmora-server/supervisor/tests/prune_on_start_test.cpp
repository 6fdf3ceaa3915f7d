// The chunk prune before a game start on a server folder made by init: a requested prune runs
// once (the mode is back to "off" with the rest of server.toml kept), inline for "delete" and
// beside the game for "dry-run"; an interrupted prune is recovered first.
#include <gtest/gtest.h>

#include <mutex>

#include "server_folder.hpp"
#include "velmora/server/prune/transaction.hpp"
#include "velmora/server/supervisor/prune_on_start.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::supervisor {
namespace {

namespace fs = std::filesystem;

// A server folder with a prune mode set, and a state whose log lines are collected. Members are
// destroyed in reverse order, so `state` goes before the mutex and the lines that its print
// callback uses through `this`. Keep it declared last.
struct Folder {
    testing::TempDir dir;
    testing::ManualClock clock;
    // A dry run works beside the game and may log while the test's thread is reading.
    std::mutex mutex;
    std::vector<std::string> lines;  // guarded by mutex
    std::shared_ptr<ServerState> state;

    explicit Folder(std::string_view mode) {
        make_server_folder(dir.path());
        auto toml = testing::read_file(dir / "server.toml");
        // The comment above the key and the one behind it are there so that a test can see that
        // switching the mode off changes the value and nothing around it.
        toml += fmt::format("\n[prune_chunks]\n# asked for once\nmode = \"{}\"  # by hand\n", mode);
        testing::write_file(dir / "server.toml", toml);
        const auto settings = server_launch::Settings::load(dir.path());
        EXPECT_TRUE(settings) << settings.error().message;
        // The region folder is empty: there is a world to go through, but no chunk to delete.
        fs::create_directories(dir / settings->world.name / "region");
        state = ServerState::create(dir.path(), std::nullopt,
                                    {.clock = &clock, .print = [this](std::string_view line) {
                                         std::lock_guard lock(mutex);
                                         lines.emplace_back(line);
                                     }});
    }
    // Loads from disk at each call, so it sees the mode that a prune has written back.
    server_launch::Settings settings() { return *server_launch::Settings::load(dir.path()); }
    // Returns copies made under the lock, so the caller can look at them while more lines arrive.
    std::vector<std::string> matching(std::string_view part) {
        std::lock_guard lock(mutex);
        std::vector<std::string> found;
        for (const auto& line : lines)
            if (line.find(part) != std::string::npos) found.push_back(line);
        return found;
    }
    std::size_t reports() {
        // Iterating a folder that doesn't exist throws, and before the first report there may be
        // no `logs` folder, so a missing one counts as 0 reports.
        if (!fs::exists(dir / "logs")) return 0;
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(dir / "logs"))
            count += entry.path().filename().string().starts_with("prune-chunks-");
        return count;
    }
};

// Both modes must end the same way: one announcement, one outcome, one report and the mode at
// "off". Each gets a new folder, so the counts start from 0.
TEST(PruneOnStart, a_requested_prune_runs_once_and_the_mode_goes_back_to_off) {
    struct Case {
        std::string_view mode;
        std::string_view announced;
    };
    for (const Case& c : {Case{"delete", "Chunk prune: deleting barely visited chunks"},
                          Case{"dry-run", "Chunk prune: dry run in the background"}}) {
        SCOPED_TRACE(c.mode);
        Folder folder(c.mode);
        StartupPrune prune;
        ASSERT_TRUE(prune(*folder.state, folder.settings()));
        // The outcome and the report of a dry run come from the background, so the counts below
        // are only settled after this wait.
        prune.wait_for_dry_run();
        EXPECT_EQ(folder.matching(c.announced).size(), 1u);
        EXPECT_EQ(folder.matching("Chunk prune: ").size(), 2u)
            << "the announcement and the outcome";
        EXPECT_EQ(folder.reports(), 1u);
        const auto toml = testing::read_file(folder.dir / "server.toml");
        // Searching the raw text rather than the loaded settings shows that both comments and the
        // layout around the value were kept.
        EXPECT_NE(toml.find("# asked for once\nmode = \"off\"  # by hand\n"), std::string::npos)
            << toml;
        EXPECT_EQ(folder.settings().prune_chunks.mode, server_launch::PruneMode::off);

        // The next start only recovers.
        ASSERT_TRUE(prune(*folder.state, folder.settings()));
        // The settings were loaded again and now say off, so the same StartupPrune must add
        // neither a line nor a report: the counts stay at 2 and 1.
        prune.wait_for_dry_run();
        EXPECT_EQ(folder.matching("Chunk prune: ").size(), 2u);
        EXPECT_EQ(folder.reports(), 1u);
    }
}

TEST(PruneOnStart, a_mode_that_cant_be_set_back_to_off_prevents_the_prune) {
    Folder folder("delete");
    // Loaded while the file is still good, so the call below is asked to delete although the file
    // on disk can no longer be edited.
    const auto settings = folder.settings();
    // Broken between the load and the edit: the edit refuses it and nothing is pruned.
    testing::write_file(folder.dir / "server.toml", "[prune_chunks\n");
    StartupPrune prune;
    // True although nothing was pruned: a prune that can't be done doesn't keep the game from
    // starting.
    ASSERT_TRUE(prune(*folder.state, settings));
    const auto warned = folder.matching(
        "[Supervisor/WARN]: Chunk prune not run: server.toml's prune_chunks.mode can't be set "
        "back to \"off\" (");
    EXPECT_EQ(warned.size(), 1u);
    // The warning reads "Chunk prune not run:", which this text with its colon doesn't match, so
    // an empty result means that no prune was announced.
    EXPECT_TRUE(folder.matching("Chunk prune: ").empty());
    EXPECT_EQ(folder.reports(), 0u);
    // The broken file is left byte for byte as it was.
    EXPECT_EQ(testing::read_file(folder.dir / "server.toml"), "[prune_chunks\n");
}

TEST(PruneOnStart, an_interrupted_prune_is_recovered_even_when_the_mode_is_off) {
    Folder folder("off");
    const auto world = folder.dir / folder.settings().world.name;
    // A rewrite that never committed: the copy must go, the original stays.
    testing::write_file(world / "region" / "r.0.0.mca", "original");
    fs::create_directories(world / prune::work_folder_name);
    ASSERT_TRUE(prune::recover_pending_prunes(world)) << "a bare work folder is recoverable";
    // Made again because the direct recovery above has dealt with the first one; this folder is
    // left for StartupPrune to find.
    fs::create_directories(world / prune::work_folder_name);
    StartupPrune prune;
    ASSERT_TRUE(prune(*folder.state, folder.settings()));
    EXPECT_FALSE(fs::exists(world / prune::work_folder_name));
    EXPECT_EQ(testing::read_file(world / "region" / "r.0.0.mca"), "original");
    // Searched without the colon, so warnings would be found too: this recovery logs nothing about
    // a prune.
    EXPECT_TRUE(folder.matching("Chunk prune").empty());
    EXPECT_EQ(folder.reports(), 0u);
}

}  // namespace
}  // namespace velmora::server::supervisor
