// Backups of a running server: the phases that copy without the game, ask it or refuse; the
// save-off, save-all flush, zip, save-on order against the test engine; a game that fails a
// request; and the automatic passes with their interval, retry and clean-up.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "child_process.hpp"
#include "server_folder.hpp"
#include "velmora/server/supervisor/hot_backup.hpp"
#include "velmora/testing/fake_engine_endpoint.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::supervisor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A server folder with a small world, a clock that moves only when a test advances it, and a state
// that prints into lines. The print callback captures this, so the fixture has to stay where it is
// while the state is in use.
struct Folder {
    testing::TempDir dir;
    testing::ManualClock clock;
    std::mutex mutex;
    std::vector<std::string> lines;  // guarded by mutex
    std::shared_ptr<ServerState> state;
    // Empty until start_engine(). As the last member it is destroyed first, while the folder the
    // process works in still exists.
    std::optional<test_engine::ChildProcess> engine;

    // Both settings are changed in the text of the file, so the code under test reads them from
    // server.toml as it would for a real server.
    explicit Folder(std::string_view every = "6h", int keep = 12) {
        make_server_folder(dir.path(), "every = \"6h\"", fmt::format("every = \"{}\"", every));
        auto toml = testing::read_file(dir / "server.toml");
        // 9 is the length of "keep = 12". If the generated file no longer held that text, find
        // would give npos and replace would throw, so a changed default shows up at once.
        toml.replace(toml.find("keep = 12"), 9, fmt::format("keep = {}", keep));
        testing::write_file(dir / "server.toml", toml);
        fs::create_directories(dir / "world");
        testing::write_file(dir / "world" / "level.dat", "level");
        state = ServerState::create(dir.path(), std::nullopt,
                                    {.clock = &clock, .print = [this](std::string_view line) {
                                         std::lock_guard lock(mutex);
                                         lines.emplace_back(line);
                                     }});
    }

    // The test engine as the game, its control endpoint up; every request it gets is logged.
    void start_engine() {
        // The log's path is relative and the engine is started with this folder as its working
        // directory, so requests() finds it here.
        testing::write_file(dir / "scenario.json",
                            R"({"request_log": "requests.log", "done_after_ms": 0})");
        auto started = test_engine::ChildProcess::start(
            {test_engine::test_engine_program().string(), "--control-socket",
             (dir / ".velmora/engine.json").string()},
            {.env = {{"VELMORA_TEST_ENGINE_SCENARIO", (dir / "scenario.json").string()}},
             .cwd = dir.path()});
        ASSERT_TRUE(started) << started.error();
        engine.emplace(std::move(*started));
        ASSERT_TRUE(engine->read_stdout_until("Starting minecraft server"));
        // The first output line can come before the control endpoint is ready. The loop waits for
        // its file for about 1 s, and only then is the state marked as running.
        for (int i = 0; i < 500 && !fs::exists(dir / ".velmora/engine.json"); ++i)
            std::this_thread::sleep_for(2ms);
        set(Phase::running, engine->pid());
    }
    void set(Phase phase, std::optional<std::uint32_t> pid) {
        state->set_phase(phase);
        // The phase and the pid are set separately because a backup looks at both: restarting with
        // a pid means the old game is still there, and without one that it has gone.
        state->update_status([&](StatusRecord& s) { s.engine_pid = pid; });
    }
    std::vector<std::string> requests() {
        std::vector<std::string> found;
        std::istringstream in(testing::read_file(dir / "requests.log"));
        // Lines that begin with "auth " belong to opening a connection, so leaving them out keeps
        // the comparison to the console requests.
        for (std::string line; std::getline(in, line);)
            if (!line.starts_with("auth ")) found.push_back(line);
        return found;
    }
    std::vector<std::string> matching(std::string_view part) {
        std::lock_guard lock(mutex);
        std::vector<std::string> found;
        for (const auto& line : lines)
            if (line.find(part) != std::string::npos) found.push_back(line);
        return found;
    }
};

TEST(HotBackup, each_phase_copies_without_the_game_asks_it_or_refuses) {
    constexpr std::string_view refused = "the game is starting or stopping: try again in a moment";
    const struct {
        Phase phase;
        std::optional<std::uint32_t> pid;
        std::string_view error;  // empty: written without the game
    } cases[] = {
        {Phase::starting, 4242, refused},
        {Phase::stopping, 4242, refused},
        {Phase::stopped, std::nullopt, ""},
        {Phase::restarting, std::nullopt, ""},
        // A game still saving on its way out is asked, never copied behind its back.
        {Phase::restarting, 4242, "the game didn't answer: "},
        {Phase::running, 4242, "the game didn't answer: "},
    };
    Folder folder;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", phase_name(c.phase), c.pid.has_value()));
        folder.set(c.phase, c.pid);
        // Each case gets its own name, from 00 to 05 in the seconds, so a zip written by one case
        // can't satisfy or disturb the check of another.
        const std::string name = fmt::format("2026-01-01_00-00-0{}-manual.zip", n++);
        const auto made = hot_backup(*folder.state, name);
        if (c.error.empty()) {
            ASSERT_TRUE(made) << made.error().message;
            EXPECT_EQ(*made, folder.dir / "backups" / name);
            EXPECT_TRUE(fs::exists(*made));
        } else {
            ASSERT_FALSE(made);
            // Only the beginning is compared, because the cause of the failed connection follows
            // it.
            EXPECT_TRUE(made.error().message.starts_with(c.error)) << made.error().message;
            EXPECT_FALSE(fs::exists(folder.dir / "backups" / name));
        }
    }
}

TEST(HotBackup, a_running_game_stops_saving_for_the_copy_and_saves_again) {
    Folder folder;
    folder.start_engine();
    const auto made = hot_backup(*folder.state, "2026-01-01_00-00-00-manual.zip");
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_TRUE(fs::exists(*made));
    // Saving is turned off and what is in memory is flushed before the files are copied, so they
    // don't change during the copy. save-on comes last, or the game would go on without saving.
    EXPECT_EQ(folder.requests(),
              (std::vector<std::string>{"console save-off", "console save-all flush",
                                        "console save-on"}));
    EXPECT_TRUE(folder.matching("WARN").empty());
}

TEST(HotBackup, a_failed_request_aborts_the_copy_and_save_on_is_always_resent) {
    const struct {
        std::string_view fails;  // the request whose connection closes instead of answering
        bool written;
        std::size_t save_ons;
        bool warned;
    } cases[] = {
        {"console save-off", false, 1, false},
        {"console save-all flush", false, 1, false},
        {"console save-on", true, 2, true},  // tried on the old and on a new connection
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fails);
        Folder folder;
        folder.set(Phase::running, 4242);
        // Returning no answer closes the connection, and this happens every time the chosen
        // request comes. For save-on that means the second attempt, on a new connection, fails as
        // well.
        testing::FakeEngine game(folder.dir.path(), "token",
                                 [&](const std::string& line) -> std::optional<std::string> {
                                     if (line == c.fails) return std::nullopt;
                                     return R"({"ok": true, "lines": []})";
                                 });
        const std::string name = "2026-01-01_00-00-00-manual.zip";
        const auto made = hot_backup(*folder.state, name);
        // A failure before the copy leaves no zip. A failed save-on comes after it, so the backup
        // counts as made and only the warning tells that the game may not be saving.
        EXPECT_EQ(made.has_value(), c.written);
        if (!c.written) {
            EXPECT_TRUE(made.error().message.starts_with("the game didn't save: "))
                << made.error().message;
        }
        EXPECT_EQ(fs::exists(folder.dir / "backups" / name), c.written);
        const auto lines = game.lines();
        // Even when save-off itself failed, save-on is sent once: the game may have carried out a
        // request whose answer was lost.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "console save-on"), c.save_ons);
        EXPECT_EQ(folder.matching("WARN").size(), c.warned ? 1u : 0u);
    }
}

TEST(AutoBackups, a_backup_follows_every_only_while_the_game_runs_and_a_failure_is_retried) {
    Folder folder("30m");
    // The first backup is due one interval after this moment, at 30 minutes. Below, the times are
    // counted from here.
    AutoBackupTimer timer{folder.clock.now()};
    const auto pass_after = [&](std::chrono::seconds by) {
        folder.clock.advance(by);
        auto_backup_pass(*folder.state, timer);
    };
    folder.set(Phase::running, 4242);
    // At 10 minutes nothing is due, so the pass must not even try to reach the game.
    pass_after(10min);
    EXPECT_TRUE(folder.matching("backup").empty()) << "too early";
    // Due, but the game can't be reached: tried again after 1 minute, then 2, warned of once.
    pass_after(25min);
    pass_after(30s);
    pass_after(30s);
    // The passes fall at 35:00, 35:30 and 36:00. The first and the last try and fail, the middle
    // one is too early, and the second failure adds no warning.
    EXPECT_EQ(folder.matching("WARN]: The automatic backup failed: the game didn't answer").size(),
              1u);

    folder.set(Phase::stopped, std::nullopt);
    pass_after(30s);
    // At 36:30 the game is stopped, so no copy is made, although a stopped server could be copied
    // without asking. The failed attempts have left no folder either.
    EXPECT_FALSE(fs::exists(folder.dir / "backups"));
    folder.start_engine();
    pass_after(30s);
    EXPECT_TRUE(folder.matching("Backed up").empty()) << "the second retry is 2 minutes on";
    // The failure at 36:00 set the next try for 38:00. The pass at 37:00 was too early, and this
    // one falls exactly on it.
    pass_after(1min);
    const auto backed = folder.matching("INFO]: Backed up to ");
    ASSERT_EQ(backed.size(), 1u);
    EXPECT_NE(backed[0].find("-auto.zip"), std::string::npos) << backed[0];

    // Just made: the next one waits the whole interval.
    pass_after(29min);
    EXPECT_EQ(folder.matching("Backed up").size(), 1u);
    pass_after(1min);
    EXPECT_EQ(folder.matching("Backed up").size(), 2u);
}

TEST(AutoBackups, off_makes_none_and_keep_deletes_only_the_oldest_automatic_ones) {
    {
        Folder off("0");
        AutoBackupTimer timer{off.clock.now()};
        off.set(Phase::running, 4242);
        // Two days is far beyond any interval used here, so only the setting "0" can be what holds
        // the backup back.
        off.clock.advance(48h);
        auto_backup_pass(*off.state, timer);
        EXPECT_FALSE(fs::exists(off.dir / "backups"));
    }
    // Four automatic backups are there already and the pass adds a fifth. With keep at 3, the new
    // one and those of January 4 and 3 stay, and the two oldest go.
    Folder folder("30m", 3);
    fs::create_directories(folder.dir / "backups");
    for (const auto* name :
         {"2020-01-01_00-00-00-auto.zip", "2020-01-02_00-00-00-auto.zip",
          "2020-01-03_00-00-00-auto.zip", "2020-01-04_00-00-00-auto.zip",
          "2019-01-01_00-00-00-manual.zip", "2019-01-01_00-00-00-before-update.zip"})
        testing::write_file(folder.dir / "backups" / name, "zip");
    folder.start_engine();
    AutoBackupTimer timer{folder.clock.now()};
    folder.clock.advance(30min);
    auto_backup_pass(*folder.state, timer);
    ASSERT_EQ(folder.matching("Backed up to").size(), 1u);
    const auto deleted = folder.matching("INFO]: Deleted older backups: ");
    ASSERT_EQ(deleted.size(), 1u);
    // The deleted names are listed from newer to older.
    EXPECT_TRUE(deleted[0].ends_with(
        "Deleted older backups: 2020-01-02_00-00-00-auto.zip, 2020-01-01_00-00-00-auto.zip"))
        << deleted[0];
    EXPECT_FALSE(fs::exists(folder.dir / "backups" / "2020-01-01_00-00-00-auto.zip"));
    // The manual and before-update zips are older than all the automatic ones, yet they stay and
    // don't count towards keep.
    for (const auto* kept :
         {"2020-01-03_00-00-00-auto.zip", "2020-01-04_00-00-00-auto.zip",
          "2019-01-01_00-00-00-manual.zip", "2019-01-01_00-00-00-before-update.zip"})
        EXPECT_TRUE(fs::exists(folder.dir / "backups" / kept)) << kept;
}

}  // namespace
}  // namespace velmora::server::supervisor
