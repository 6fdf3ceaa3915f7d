// The game loop and the game session against the test engine, on a clock that steps to each
// sleep's end: crash back-off and give-up, restart_on_crash off, exit 75, a console stop, the
// stop limit, a second Ctrl-C and a Ctrl-C during a crash delay; a release switch confirmed,
// missed and refused.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "child_process.hpp"
#include "recording_proxy.hpp"
#include "server_folder.hpp"
#include "velmora/platform/process_mark.hpp"
#include "velmora/server/supervisor/game_loop.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::supervisor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Time jumps to the end of every sleep after a short real pause, so the engine's own pace
// (real milliseconds) stays small beside the loop's delays (virtual seconds).
class SteppingClock final : public platform::Clock {
  public:
    time_point now() override { return time_point(std::chrono::nanoseconds(now_ns_.load())); }
    // Wall time is a fixed base plus the virtual time, so the two advance together. The counter
    // starts at 1 s, which puts the first reading one second past the base.
    wall_time_point wall_now() override {
        return wall_time_point(1'767'225'600s) + (now() - time_point());
    }
    // Called with the lock held and returns with it held, as a condition variable wait does. Time
    // moves to the deadline even when a notify ended the wait early, so a waiter must test its own
    // condition and not take the elapsed time as proof that nothing came.
    void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    time_point deadline) override {
        // The real wait lets go of the lock for up to 200 microseconds, which is the chance
        // another thread has to change what is waited for and notify.
        cv.wait_for(lock, 200us);
        reach(deadline);
        // The hook may take the waiter's lock itself; a waiter re-checks after any wake-up.
        lock.unlock();
        // An empty std::function throws when called, and tests that set no hook leave it empty.
        if (on_sleep) on_sleep();
        lock.lock();
    }
    void sleep_until(time_point deadline) override {
        std::this_thread::sleep_for(200us);
        reach(deadline);
        if (on_sleep) on_sleep();
    }

    // Runs on the sleeping or waiting thread, the game loop's, after each sleep or wait.
    std::function<void()> on_sleep;

  private:
    // Moves time forward only. A deadline already past changes nothing: at 5 s, reach(3 s) leaves
    // 5 s. When two threads race with 7 s and 9 s, a failed exchange reloads current, so the
    // result is 9 s in either order.
    void reach(time_point deadline) {
        const auto target = deadline.time_since_epoch().count();
        auto current = now_ns_.load();
        while (current < target && !now_ns_.compare_exchange_weak(current, target)) {
        }
    }
    // Virtual time in nanoseconds. It is atomic because the thread that sleeps moves it while
    // other threads may read now().
    std::atomic<std::int64_t> now_ns_{1'000'000'000};
};

// A server folder made by init, run by the test engine with the given scenario.
struct Server {
    testing::TempDir dir;
    // The state is given this clock's address. Members are destroyed in reverse order, so the
    // fixture drops its own reference to the state before the clock goes.
    SteppingClock clock;
    // Supervisor and game lines; shared with the game's readers, which may outlive the test.
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> seen;                  // guarded by mutex
        std::function<void(std::string_view)> on_line;  // guarded by mutex
        // The hook is copied under the mutex and called after it is released. A hook may therefore
        // call matching(), or cause another line to be noted on the same thread, without locking
        // the mutex twice.
        void note(std::string_view line) {
            std::function<void(std::string_view)> hook;
            {
                std::lock_guard lock(mutex);
                seen.emplace_back(line);
                hook = on_line;
            }
            if (hook) hook(line);
        }
    };
    std::shared_ptr<Lines> lines = std::make_shared<Lines>();
    // The number of Ctrl-C presses so far, which the session reads through a pointer. Tests raise
    // it to 1 to ask for a stop and to 2 to kill a game that is already stopping.
    std::atomic<std::uint32_t> signals{0};
    std::shared_ptr<RecordingProxy> proxy = std::make_shared<RecordingProxy>();
    std::shared_ptr<ServerState> state;
    GameLoopNeighbours neighbours;
    // Tests send console lines through first, and run() hands second to the loop. A line may be
    // sent from inside a hook while the loop is running.
    std::pair<ConsoleChannel::Sender, ConsoleChannel::Receiver> console = ConsoleChannel::create();

    // A non-empty toml_edit is written in place of the line "restart_on_crash = true", so a test
    // can change that one setting and keep the rest as init made it.
    explicit Server(std::string_view scenario, std::string_view toml_edit = {}) {
        const auto folder = dir / "srv";
        make_server_folder(folder, toml_edit.empty() ? "" : "restart_on_crash = true", toml_edit);
        // The engine finds this file through the environment variable set below. Only the path is
        // fixed there, so a test can rewrite the file between two starts and give the next game
        // another scenario.
        testing::write_file(dir / "scenario.json", scenario);
        ::setenv("VELMORA_TEST_ENGINE_SCENARIO", (dir / "scenario.json").c_str(), 1);

        // The print callback captures the shared Lines and not the fixture, so a line printed
        // after the fixture is gone still has somewhere to go.
        state = ServerState::create(
            folder, std::nullopt,
            {.clock = &clock, .print = [lines = lines](std::string_view l) { lines->note(l); }});
        state->proxy().set(proxy);
        neighbours.session.stop_signals = &signals;
        neighbours.session.echo = [lines = lines](GameStream, std::string_view l) {
            lines->note(l);
        };
    }
    ~Server() {
        {
            // Hooks refer to the test's local variables. Once the hook is cleared, a line noted
            // later by one of the game's readers is still recorded but no longer calls into the
            // test.
            std::lock_guard lock(lines->mutex);
            lines->on_line = nullptr;
        }
        ::unsetenv("VELMORA_TEST_ENGINE_SCENARIO");
    }

    // Runs the server from release v1 of a release layout that also holds v2, with a world
    // for the backup a switch takes, and asks for a switch to `version`.
    update::ReleaseLayout switch_to(std::string version, std::chrono::seconds limit) {
        // Both releases hold only an empty file under the program's name. The switch looks for
        // that file, and the game itself is always the test engine that run() passes in.
        update::ReleaseLayout layout{dir / "velmora"};
        for (const char* v : {"v1", "v2"}) {
            fs::create_directories(layout.release_dir(v));
            testing::write_file(layout.release_dir(v) / update::release_program_name(), "");
        }
        // The link named current decides which release is in use. A switch moves it, and tests
        // read it back through current_version().
        fs::create_directory_symlink(layout.release_dir("v1"), layout.root / "current");
        fs::create_directories(dir / "srv" / "world");
        // The content is there to be compared: after a rollback this file must read "v1 world"
        // again.
        testing::write_file(dir / "srv" / "world" / "level.dat", "v1 world");
        // The release layout is given when a state is created, so the constructor's state is
        // replaced by a new one. Call this before run() and before taking a copy of the state
        // pointer; the proxy has to be set again because it belonged to the old state.
        state = ServerState::create(
            dir / "srv", layout,
            {.clock = &clock, .print = [lines = lines](std::string_view l) { lines->note(l); }});
        state->proxy().set(proxy);
        // The switch is stored as already pending, so the first start that run() makes carries it
        // out. No restart is asked for, unlike with request_switch().
        state->change_update_status([&](UpdateStatus& u) {
            u.pending_switch = PendingSwitch{std::move(version), limit};
        });
        return layout;
    }

    // `action` once, on the loop's thread, as soon as the game has been seen up.
    void once_running(std::function<void()> action) {
        // The flag lives inside the lambda, which is why it is mutable. The phase stays running
        // over many sleeps, and without the flag the action would be repeated after each of them,
        // for example sending several stops.
        clock.on_sleep = [this, action = std::move(action), done = false]() mutable {
            if (done || state->phase() != Phase::running) return;
            done = true;
            action();
        };
    }

    // Replaces the hook under the mutex that note() copies it under. There is one hook at a time,
    // so a test that waits for two different lines checks for both in the same function.
    void on_line(std::function<void(std::string_view)> hook) {
        std::lock_guard lock(lines->mutex);
        lines->on_line = std::move(hook);
    }

    // Blocks the test's thread until the loop ends, so whatever should happen during the run must
    // be set up beforehand as a hook. A clean stop gives a value, and giving up gives the error.
    std::expected<void, core::Error> run() {
        const auto program = test_engine::test_engine_program();
        return game_loop(
            state, console.second,
            {.program = program, .resources = state->folder() / "resources", .proxy_port = {}},
            neighbours);
    }

    // Returns copies in the order the lines came, so the caller can look at them without the mutex
    // while readers still add more.
    [[nodiscard]] std::vector<std::string> matching(std::string_view part) {
        std::lock_guard lock(lines->mutex);
        std::vector<std::string> found;
        for (const auto& l : lines->seen)
            if (l.find(part) != std::string::npos) found.push_back(l);
        return found;
    }
    // The game's readers outlive the session for a moment: wait for a late line.
    [[nodiscard]] bool wait_for(std::string_view part) {
        // Polls in real time, not on the stepping clock: 500 tries of 10 ms give a late line about
        // 5 s before the test fails.
        for (int i = 0; i < 500; ++i) {
            if (!matching(part).empty()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // The event log's mutex is held for the whole read. Starting at 0 with a filter on the type
    // gives the phase changes in order, so a test can compare the full sequence and notice an
    // extra or a skipped phase.
    [[nodiscard]] std::vector<std::string> phases() const {
        std::vector<std::string> names;
        std::lock_guard lock(state->events().mutex);
        const auto page =
            state->events().events_since(0, [](std::string_view type) { return type == "phase"; });
        for (const auto& e : page.events) names.push_back(e.at("phase"));
        return names;
    }
    // How each game's end reached the proxy: "ended hold" or "ended stop".
    [[nodiscard]] std::vector<std::string> ended() const { return proxy->events("ended"); }
};

// The engine never reports that it is up and exits at once with code 1, so each start counts as a
// quick crash.
constexpr std::string_view crashing =
    R"({"done_after_ms": null, "exit_after_ms": 0, "exit_code": 1})";

// The delays double from 5 s: 5, 10, 20 and 40. Together they are 75 virtual seconds, well inside
// the 10 minutes, so no crash is forgotten and the fifth one ends the server instead of being
// waited out.
TEST(GameLoop, five_quick_crashes_back_off_and_then_end_the_server) {
    Server server(crashing);
    const auto ended = server.run();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message,
              "the game stopped unexpectedly 5 times in 10 minutes: not restarting it. See "
              "logs/latest.log and crash-reports/");
    const auto warnings = server.matching("[Supervisor/WARN]: The game stopped unexpectedly");
    // Five crashes give four warnings, because the last one is reported as the error that run()
    // returns.
    ASSERT_EQ(warnings.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        // 5 << i gives 5, 10, 20 and 40 for i from 0 to 3.
        EXPECT_NE(warnings[i].find(fmt::format("(exit code: 1); restarting in {} s", 5 << i)),
                  std::string::npos)
            << warnings[i];
    }
    const auto status = server.state->status();
    EXPECT_EQ(status.crashes, 5u);
    EXPECT_EQ(status.last_crash, "exit code: 1");
    EXPECT_FALSE(status.engine_pid);
    // Five starts with a restart between each pair make nine phases. The phase stays at restarting
    // during the delay, and giving up adds no further phase.
    EXPECT_EQ(server.phases(), (std::vector<std::string>{"starting", "restarting", "starting",
                                                         "restarting", "starting", "restarting",
                                                         "starting", "restarting", "starting"}));
    EXPECT_EQ(server.ended().back(), "ended stop");
}

TEST(GameLoop, a_crash_with_restart_on_crash_off_ends_the_server_at_once) {
    Server server(crashing, "restart_on_crash = false");
    const auto ended = server.run();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message,
              "the game stopped unexpectedly (exit code: 1); engine.restart_on_crash is off");
    EXPECT_EQ(server.state->status().crashes, 1u);
    // The crash first reaches the proxy as a hold, and the decision not to restart then follows as
    // a stop.
    EXPECT_EQ(server.ended(), (std::vector<std::string>{"ended hold", "ended stop"}));
}

// The signal is raised from the line that announces the delay, so it arrives before the wait is
// over. The server must end without an error although the last game crashed.
TEST(GameLoop, ctrl_c_during_a_crash_delay_ends_the_server_cleanly) {
    Server server(crashing);
    server.on_line([&](std::string_view line) {
        if (line.find("restarting in 5 s") != std::string_view::npos) ++server.signals;
    });
    EXPECT_TRUE(server.run());
    // One announcement means the wait was broken off: a second start would have crashed again and
    // announced 10 s.
    EXPECT_EQ(server.matching("restarting in").size(), 1u);
    EXPECT_EQ(server.ended().back(), "ended stop");
}

TEST(GameLoop, a_console_stop_during_a_crash_delay_ends_the_server_at_once) {
    Server server(crashing);
    server.on_line([&](std::string_view line) {
        if (line.find("restarting in 5 s") != std::string_view::npos)
            (void)server.console.first.send("stop");
    });
    // The stop has no game to go to here, so the loop itself must act on the line while it waits.
    EXPECT_TRUE(server.run());
    EXPECT_EQ(server.matching("[Supervisor/INFO]: Starting ").size(), 1u) << "no second start";
    EXPECT_TRUE(server.state->shutdown_requested.load());
    EXPECT_EQ(server.ended().back(), "ended stop");
}

// The switch asked while the game waits out a crash delay is carried by the next start, which
// must not take the restart flag raised with it for a restart of its own.
TEST(GameLoop, a_switch_asked_during_a_crash_delay_is_made_by_the_next_start) {
    Server server(crashing);
    // switch_to() leaves a switch pending, which the first start would carry out. Taking it out
    // again makes the first game crash on v1, and only the releases and the world are kept for the
    // switch asked for later.
    const auto layout = server.switch_to("v2", 600s);
    (void)server.state->take_pending_switch();
    server.on_line([&](std::string_view line) {
        if (line.find("restarting in 5 s") == std::string_view::npos) return;
        testing::write_file(server.dir / "scenario.json", "{}");  // the next game comes up
        // This both stores the switch and raises the restart flag. The start after the delay must
        // use up the two together.
        server.state->request_switch("v2", 600s);
    });
    server.once_running([&] {
        // The sample must carry the pid of the game now running, because a switch is confirmed by
        // an answer from the new game and not from an earlier one.
        const auto pid = *server.state->status().engine_pid;
        server.state->set_sample({{"pid", pid}, {"game", nlohmann::json::object()}});
        (void)server.console.first.send("stop");
    });
    EXPECT_TRUE(server.run());
    EXPECT_EQ(server.state->update_status_snapshot().last_text,
              "Now on v2 (was v1): the game is up");
    EXPECT_EQ(layout.current_version(), "v2");
    // A flag left standing would have stopped the new game for a restart, and that line would show
    // it.
    EXPECT_TRUE(server.matching("Restarting the server").empty());
}

TEST(GameLoop, exit_75_restarts_at_once_without_counting_a_crash) {
    Server server(R"({"done_after_ms": null, "exit_after_ms": 0, "exit_code": 75})");
    int starts = 0;
    // This hook runs at each start before the game is launched, so it can count starts. Its error
    // on the third ends a loop that exit 75 would otherwise keep going forever.
    server.neighbours.prune_on_start =
        [&](ServerState&, const server_launch::Settings&) -> std::expected<void, core::Error> {
        if (++starts == 3) return std::unexpected(core::Error("enough"));
        return {};
    };
    const auto ended = server.run();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message, "enough");
    EXPECT_EQ(server.state->status().crashes, 0u);
    // The first two games exit with 75 and each is followed by a restart; the third start fails
    // before there is a game.
    EXPECT_EQ(server.matching("Restarting the server").size(), 2u);
    EXPECT_TRUE(server.matching("unexpectedly").empty());
    // Two games ran, so two ends reach the proxy. Both are holds, since each was to be followed by
    // another start.
    EXPECT_EQ(server.ended(), (std::vector<std::string>{"ended hold", "ended hold"}));
}

TEST(GameLoop, a_console_stop_once_the_game_is_up_ends_the_server) {
    Server server(R"({"stdout_lines": ["hello"]})");
    // The line is sent with a leading slash, as a player would type it, and must be understood as
    // the same stop.
    server.once_running([&] { (void)server.console.first.send("/stop"); });
    EXPECT_TRUE(server.run());
    EXPECT_TRUE(server.wait_for("/INFO]: Stopping server")) << "the game got the line";
    EXPECT_EQ(server.phases(), (std::vector<std::string>{"starting", "running", "stopping"}));
    EXPECT_TRUE(server.state->shutdown_requested.load());
    EXPECT_EQ(server.ended(), (std::vector<std::string>{"ended stop"}));
}

TEST(GameLoop, a_switch_is_confirmed_once_the_game_is_up_on_the_new_release) {
    Server server(R"({"stdout_lines": ["hello"]})");
    const auto layout = server.switch_to("v2", 600s);
    server.once_running([&] {
        // What the sampler stores once the game answers.
        const auto pid = *server.state->status().engine_pid;
        server.state->set_sample({{"pid", pid}, {"game", nlohmann::json::object()}});
        (void)server.console.first.send("stop");
    });
    EXPECT_TRUE(server.run());
    const auto update = server.state->update_status_snapshot();
    // The text alone doesn't tell a finished switch from a failed one, so the result flag, the
    // busy flag and the current link are checked as well.
    EXPECT_TRUE(update.last_ok);
    EXPECT_EQ(update.last_text, "Now on v2 (was v1): the game is up");
    EXPECT_FALSE(update.busy);
    EXPECT_EQ(layout.current_version(), "v2");
    EXPECT_EQ(server.ended(), (std::vector<std::string>{"ended stop"}));
}

// The engine never reports that it is up, so the 60 virtual seconds run out. The game on v2 is
// killed, link and world go back, and v1 is started; the stop sent on the rollback line then ends
// that second game.
TEST(GameLoop, a_switch_not_up_in_time_is_killed_and_rolled_back) {
    Server server(R"({"done_after_ms": null})");
    const auto layout = server.switch_to("v2", 60s);
    server.on_line([&](std::string_view line) {
        if (line.find("Rolled back to v1") != std::string_view::npos)
            (void)server.console.first.send("stop");
    });
    EXPECT_TRUE(server.run());
    // The warning must come once, although the loop goes on checking while the game is being
    // stopped.
    EXPECT_EQ(
        server.matching("[Supervisor/WARN]: The game on v2 isn't up in time: stopping it").size(),
        1u);
    const auto update = server.state->update_status_snapshot();
    EXPECT_FALSE(update.last_ok);
    ASSERT_TRUE(update.last_text);
    // rfind with position 0 can match only at the start, so the text must begin this way and may
    // go on after it.
    EXPECT_EQ(update.last_text->rfind(
                  "Rolled back to v1: v2 didn't come up (the game wasn't up in time); the world "
                  "is back as it was before the switch",
                  0),
              0u)
        << *update.last_text;
    EXPECT_EQ(layout.current_version(), "v1");
    EXPECT_EQ(testing::read_file(server.state->folder() / "world" / "level.dat"), "v1 world");
    EXPECT_EQ(server.state->status().crashes, 0u) << "a missed switch is no crash";
    // The killed game on v2 ends as a hold because v1 follows it, and the game on v1 ends as a
    // stop.
    EXPECT_EQ(server.ended(), (std::vector<std::string>{"ended hold", "ended stop"}));
}

TEST(GameLoop, a_switch_to_a_missing_release_starts_the_game_on_the_current_one) {
    Server server(R"({"stdout_lines": ["hello"]})");
    // switch_to() creates only v1 and v2, so v9 has no folder. The switch must be refused before
    // the link moves or a game is launched.
    const auto layout = server.switch_to("v9", 600s);
    server.once_running([&] { (void)server.console.first.send("stop"); });
    EXPECT_TRUE(server.run());
    EXPECT_EQ(
        server.state->update_status_snapshot().last_text,
        fmt::format("Stayed on v1: {} holds no velmora-server", layout.release_dir("v9").string()));
    EXPECT_EQ(layout.current_version(), "v1");
    // A single starting shows that the refusal cost no extra restart.
    EXPECT_EQ(server.phases(), (std::vector<std::string>{"starting", "running", "stopping"}));
}

TEST(GameLoop, what_the_game_changed_in_server_properties_is_copied_into_server_toml) {
    Server server("{}");
    const auto properties = server.state->folder() / "server.properties";
    server.on_line([&](std::string_view line) {
        // The change is made only once the game is up, after the supervisor has written its own
        // server.properties for this start. An earlier edit could be taken for the starting state.
        if (line.find("/INFO]: Done (") == std::string_view::npos) return;
        // What the game does when an operator changes the message of the day.
        auto text = testing::read_file(properties);
        const auto at = text.find("motd=A Minecraft Server");
        ASSERT_NE(at, std::string::npos) << text;
        // 23 is the length of "motd=A Minecraft Server", so the whole entry is replaced and the
        // lines around it stay as they were.
        text.replace(at, 23, "motd=Changed in game");
        testing::write_file(properties, text);
        (void)server.console.first.send("stop");
    });
    EXPECT_TRUE(server.run());
    EXPECT_EQ(
        server.matching("[Supervisor/INFO]: Copied into server.toml what the game changed: motd")
            .size(),
        1u);
    // The settings are loaded from disk again, which shows that the new value is in server.toml
    // and that the file can still be parsed.
    const auto settings = server_launch::Settings::load(server.state->folder());
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(settings->server.motd, "Changed in game");
}

TEST(GameLoop, a_console_stop_during_a_restart_cancels_it) {
    // The game ignores stop and so is still alive when the console line arrives. That keeps the
    // restart pending long enough to be cancelled.
    Server server(R"({"on_stop": "ignore"})");
    server.once_running([&] { server.state->restart_requested = true; });
    server.on_line([&](std::string_view line) {
        if (line.find("[Supervisor/INFO]: Restarting the server") != std::string_view::npos)
            (void)server.console.first.send("stop");
    });
    EXPECT_TRUE(server.run());
    EXPECT_EQ(server.matching("[Supervisor/INFO]: Starting ").size(), 1u) << "no second start";
    // The phase was already restarting when the stop came and stays so to the end; the proxy is
    // nevertheless told of a stop.
    EXPECT_EQ(server.phases(), (std::vector<std::string>{"starting", "running", "restarting"}));
    EXPECT_EQ(server.ended(), (std::vector<std::string>{"ended stop"}));
}

TEST(GameLoop, exit_75_in_answer_to_a_stop_is_a_stop) {
    // Exit 75 normally asks for a restart, as an earlier test shows. Here it answers a stop that
    // was already asked for, and the stop must win.
    Server server(R"({"stop_exit": 75})");
    server.once_running([&] { server.state->stop_requested = true; });
    int starts = 0;
    server.neighbours.prune_on_start =
        [&](ServerState&, const server_launch::Settings&) -> std::expected<void, core::Error> {
        // Without this a wrong restart would go on without end; the error makes run() return and
        // the test fail.
        if (++starts == 2) return std::unexpected(core::Error("started again"));
        return {};
    };
    // Once stopped, a Ctrl-C ends the waiting room.
    server.proxy->on_event = [&](const std::string& event) {
        // A stop asked through stop_requested ends the game but leaves the server waiting in the
        // stopped phase. The proxy's event is the moment from which a Ctrl-C can end that wait.
        if (event.starts_with("ended")) ++server.signals;
    };
    EXPECT_TRUE(server.run());
    EXPECT_EQ(server.ended(), (std::vector<std::string>{"ended stop"}));
    EXPECT_EQ(server.phases(),
              (std::vector<std::string>{"starting", "running", "stopping", "stopped"}));
}

TEST(GameLoop, a_game_that_ignores_stop_is_killed_after_120_s_with_what_it_started) {
    testing::TempDir scratch;
    // The engine writes here the pid of a process it started itself. The file is kept outside the
    // server folder and read after the run.
    const auto helper_file = scratch / "helper.pid";
    Server server(R"({"on_stop": "ignore", "helper_pid_file": ")" + helper_file.string() + R"("})");
    server.on_line([&](std::string_view line) {
        // The stop is sent only after the game says it is up. The 120 s are virtual, so the test
        // takes far less real time.
        if (line.find("/INFO]: Done (") != std::string_view::npos)
            (void)server.console.first.send("stop");
    });
    EXPECT_TRUE(server.run());
    EXPECT_EQ(server.matching("The game did not stop within 120 s: killing it").size(), 1u);
    EXPECT_EQ(server.state->status().crashes, 0u) << "a killed game was asked to stop";
    EXPECT_FALSE(fs::exists(server.state->folder() / ".velmora" / "game.pid"));
    // The kill took the game's whole process group.
    const auto helper = static_cast<std::uint32_t>(std::stoul(testing::read_file(helper_file)));
    while (platform::running_process_mark(helper)) std::this_thread::yield();
}

TEST(GameLoop, a_ctrl_c_before_the_first_start_starts_no_game) {
    testing::TempDir scratch;
    Server server(R"({"record": ")" + (scratch / "record.json").string() + R"("})");
    // The signal is there before the loop looks for the first time, so it must be checked before
    // the launch and not only while a game runs.
    server.signals = 1;
    EXPECT_TRUE(server.run());
    EXPECT_EQ(server.matching("Stopped before the game started").size(), 1u);
    EXPECT_TRUE(server.matching("Starting ").empty());
    EXPECT_FALSE(fs::exists(scratch / "record.json")) << "the game never ran";
    EXPECT_EQ(server.ended(), (std::vector<std::string>{"ended stop"}));
}

TEST(GameLoop, a_second_ctrl_c_kills_a_game_that_is_stopping) {
    Server server(R"({"on_stop": "ignore"})");
    server.on_line([&](std::string_view line) {
        // The first signal asks for the stop. The second is raised by the line that announces it,
        // so it falls while the game is ignoring the request.
        if (line.find("/INFO]: Done (") != std::string_view::npos) ++server.signals;
        if (line.find("[Supervisor/INFO]: Stopping the server") != std::string_view::npos)
            ++server.signals;
    });
    EXPECT_TRUE(server.run());
    EXPECT_EQ(server.matching("Stopping the game at once, without saving").size(), 1u);
    // The 120 s limit must not be what ended the game, or the second signal would have had no
    // effect.
    EXPECT_TRUE(server.matching("did not stop within").empty());
}

TEST(GameLoop, a_server_toml_broken_while_the_game_runs_ends_the_server_before_the_next_launch) {
    Server server(R"({"done_after_ms": null, "exit_after_ms": 0, "exit_code": 75})");
    server.neighbours.prune_on_start =
        [&](ServerState& state,
            const server_launch::Settings&) -> std::expected<void, core::Error> {
        // The hook is handed settings that are already loaded, so breaking the file here leaves
        // this start alone. Exit 75 then leads to a second start, which reads the broken file and
        // fails.
        testing::write_file(state.folder() / "server.toml", "[server\n");
        return {};
    };
    const auto ended = server.run();
    ASSERT_FALSE(ended);
    EXPECT_NE(ended.error().message.find("server.toml"), std::string::npos)
        << ended.error().message;
    EXPECT_EQ(server.matching("[Supervisor/INFO]: Starting ").size(), 1u);
}

TEST(GameLoop,
     crash_times_older_than_600_s_are_forgotten_and_exit_codes_read_as_the_platform_shows) {
    const platform::Clock::time_point t0{};
    // Seen from 601 s, the ages are 601, 600, 301 and 0 s. The first two go, so a crash exactly
    // 600 s old is already forgotten.
    std::vector<platform::Clock::time_point> times{t0, t0 + 1s, t0 + 300s, t0 + 601s};
    forget_old_crashes(times, t0 + 601s);
    EXPECT_EQ(times, (std::vector<platform::Clock::time_point>{t0 + 300s, t0 + 601s}));
    EXPECT_EQ(exit_status_text(1), "exit code: 1");
    // This is the largest code with the top bit clear, and it is still shown in decimal. The next
    // case has that bit set and is shown in hexadecimal.
    EXPECT_EQ(exit_status_text(0x7fffffff), "exit code: 2147483647");
    EXPECT_EQ(exit_status_text(0xC0000005), "exit code: 0xc0000005");
}

}  // namespace
}  // namespace velmora::server::supervisor
