// The prune report file and its log line, and the dry run beside the game.
#include <gtest/gtest.h>

#include <mutex>

#include "velmora/server/prune/prune_runs.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::prune {
namespace {

namespace fs = std::filesystem;

// Collects log lines as "LEVEL text". The sink captures this object's address, so a Lines must
// outlive whatever logs through it. The lock is there because a background run logs from its own
// thread.
struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;  // guarded by mutex
    PruneLog sink() {
        return [this](std::string_view level, std::string_view line) {
            std::lock_guard lock(mutex);
            lines.push_back(std::string(level) + " " + std::string(line));
        };
    }
};

// Half is rounded down, so 5 processors give 2 workers, but the result is at least 1, even when
// the processor count is given as 0.
TEST(PruneRuns, BackgroundRunsUseHalfTheProcessors) {
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {{0, 1}, {1, 1}, {2, 1},
                                                                        {4, 2}, {5, 2}, {6, 3}};
    for (const auto& [processors, workers] : cases)
        EXPECT_EQ(background_workers(processors), workers) << processors;
}

TEST(PruneRuns, ReportsGetNamesOfTheirOwnAndFailuresOnlyALine) {
    testing::TempDir dir;
    testing::ManualClock clock;  // 2026-01-01T00:00:00Z
    Lines log;
    const PruneReport report{"the report\n", "Deleted 1 of 2 chunks"};
    write_prune_report(log.sink(), dir.path(), report, clock);
    // The clock hasn't moved, so this report would have the same name as the first. It gets "-2"
    // at the end, and the first report keeps its text.
    write_prune_report(log.sink(), dir.path(), PruneReport{"second\n", "again"}, clock);
    const fs::path first = dir / "logs" / "prune-chunks-2026-01-01T00-00-00Z.txt";
    const fs::path second = dir / "logs" / "prune-chunks-2026-01-01T00-00-00Z-2.txt";
    EXPECT_EQ(testing::read_file(first), "the report\n");
    EXPECT_EQ(testing::read_file(second), "second\n");
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{
                  "INFO Chunk prune: Deleted 1 of 2 chunks (report: " + first.string() + ")",
                  "INFO Chunk prune: again (report: " + second.string() + ")"}));

    log.lines.clear();
    // A failed run has no report to store. Its error goes to the log, and the count of files in
    // the folder stays at two.
    write_prune_report(log.sink(), dir.path(), std::unexpected(core::Error("disk on fire")), clock);
    EXPECT_EQ(
        log.lines,
        (std::vector<std::string>{
            "ERROR Chunk prune failed; some files may already have been changed: disk on fire"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "logs"), fs::directory_iterator()), 2);

    testing::TempDir other;
    // A plain file in the place of the logs folder makes it impossible to write the report. The
    // summary is still logged as INFO, with the reason where the path would be.
    testing::write_file(other / "logs", "a file");
    log.lines.clear();
    write_prune_report(log.sink(), other.path(), report, clock);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(
        log.lines[0].starts_with("INFO Chunk prune: Deleted 1 of 2 chunks (report: not written: "))
        << log.lines[0];
}

TEST(PruneRuns, ABackgroundDryRunReportsAndChangesNothingElse) {
    testing::TempDir dir;
    fs::create_directories(dir / "world" / "region");
    testing::ManualClock clock;
    Lines log;
    {
        // The run works on another thread with the log and the clock, both declared outside this
        // block so that they outlive it. wait() lets it finish before the destructor could stop
        // it.
        BackgroundPrune run(dir / "world", server_launch::PruneChunksConfig{}, dir.path(),
                            log.sink(), 4, clock);
        run.wait();
    }
    // The lines are read without the lock, which is sound because the run's thread has been joined
    // by now.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.lines[0].starts_with("INFO Chunk prune: Would delete (dry run) 0 of 0 chunks;"))
        << log.lines[0];
    EXPECT_TRUE(fs::exists(dir / "logs" / "prune-chunks-2026-01-01T00-00-00Z.txt"));
    // A dry run must not open a transaction, so no work folder may appear in the world.
    EXPECT_FALSE(fs::exists(dir / "world" / ".velmora-prune"));
    // Dropped at once: the thread is stopped and joined before the object is gone.
    {
        // How far this run gets before it is stopped depends on timing, so nothing is checked
        // about its log or report. The test is that the destructor returns.
        BackgroundPrune dropped(dir / "world", server_launch::PruneChunksConfig{}, dir.path(),
                                log.sink(), 2, clock);
    }
}

}  // namespace
}  // namespace velmora::server::prune
