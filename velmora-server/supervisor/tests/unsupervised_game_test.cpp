// A game never runs on without its supervisor: not after kill -9 of `run`, not after a third
// Ctrl-C, and a later `run` refuses while a game of an earlier run is still alive. A stop
// asked during the start-up checks starts no game.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "child_process.hpp"
#include "server_folder.hpp"
#include "velmora/platform/process.hpp"
#include "velmora/platform/process_mark.hpp"
#include "velmora/server/supervisor/console_control.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::supervisor {
namespace {

namespace fs = std::filesystem;

// A game that runs on at the end of its input, as the real one does, and records its pid.
struct Folder {
    testing::TempDir dir;
    explicit Folder(std::string_view more = {}) {
        make_server_folder(dir.path());
        testing::write_file(dir / "scenario.json",
                            fmt::format(R"({{"on_end_of_input": "stay", "record": "{}"{}}})",
                                        (dir / "record.json").string(), more));
    }
    [[nodiscard]] std::expected<test_engine::ChildProcess, std::string> run() const {
        return test_engine::ChildProcess::start(
            {VELMORA_SERVER_PROGRAM, "--dir", dir.path().string(), "run"},
            {.env = {{"VELMORA_TEST_ENGINE_SCENARIO", (dir / "scenario.json").string()}},
             .cwd = {}});
    }
    [[nodiscard]] std::uint32_t game_pid() const {
        const auto record = nlohmann::json::parse(testing::read_file(dir / "record.json"));
        return record.at("pid").get<std::uint32_t>();
    }
};

void wait_until_gone(std::uint32_t pid) {
    while (platform::running_process_mark(pid)) std::this_thread::yield();
}

TEST(UnsupervisedGame, the_game_ends_with_a_supervisor_killed_by_kill_9) {
    Folder folder;
    auto server = folder.run();
    ASSERT_TRUE(server) << server.error();
    std::string seen;
    ASSERT_TRUE(server->read_stdout_until("/INFO]: Done (", &seen)) << seen;
    const auto game = folder.game_pid();
    server->kill_now();
    EXPECT_EQ(server->wait(), 128 + SIGKILL);
    wait_until_gone(game);
}

TEST(UnsupervisedGame, a_third_interrupt_kills_the_game_before_the_supervisor_exits) {
    Folder folder(R"(, "on_stop": "ignore")");
    auto server = folder.run();
    ASSERT_TRUE(server) << server.error();
    std::string seen;
    ASSERT_TRUE(server->read_stdout_until("/INFO]: Done (", &seen)) << seen;
    const auto game = folder.game_pid();
    // Three different signals, as a pending signal does not count twice; all three are
    // interrupts, sent faster than the supervisor acts on them.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ASSERT_EQ(::kill(server->pid(), signal), 0);
    EXPECT_EQ(server->wait(), forced_exit_code);
    wait_until_gone(game);
}

TEST(UnsupervisedGame, run_refuses_while_a_game_of_an_earlier_run_is_alive) {
    Folder folder;
    // A game left behind (by an older build, or a system without a parent-death signal):
    // here a process of ours that the record names.
    platform::ProcessLaunch sleeper;
    sleeper.program = "/bin/sleep";
    sleeper.args = {"300"};
    auto left = platform::Child::spawn(sleeper);
    ASSERT_TRUE(left);
    const auto mark = platform::running_process_mark(left->pid());
    ASSERT_TRUE(mark);
    fs::create_directories(folder.dir / ".velmora");
    testing::write_file(folder.dir / ".velmora" / "game.pid",
                        fmt::format("{} {}\n", left->pid(), *mark));
    const auto refused =
        testing::run_process({VELMORA_SERVER_PROGRAM, "--dir", folder.dir.path().string(), "run"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find(fmt::format("is still running (pid {})", left->pid())),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(folder.dir / "record.json")) << "no second game started";

    // Once that game has ended, the record is stale and `run` starts as usual.
    ASSERT_TRUE(left->kill());
    (void)left->wait();
    auto server = folder.run();
    ASSERT_TRUE(server) << server.error();
    std::string seen;
    ASSERT_TRUE(server->read_stdout_until("/INFO]: Done (", &seen)) << seen;
    ASSERT_TRUE(server->write_stdin("stop\n"));
    EXPECT_EQ(server->wait(), 0);
}

TEST(UnsupervisedGame, a_stop_during_the_start_up_checks_starts_no_game) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        testing::TempDir scratch;
        const auto go = scratch / "go";
        Folder folder(fmt::format(R"(, "help_wait_for_file": "{}")", go.string()));
        auto server = folder.run();
        ASSERT_TRUE(server) << server.error();
        // The check that the game starts (its --help) is under way once it has recorded itself.
        while (!fs::exists(folder.dir / "record.json")) std::this_thread::yield();
        ASSERT_EQ(::kill(server->pid(), signal), 0);
        testing::write_file(go, "");
        EXPECT_EQ(server->wait(), 0);
        const auto record = nlohmann::json::parse(testing::read_file(folder.dir / "record.json"));
        EXPECT_NE(record.at("argv").dump().find("--help"), std::string::npos)
            << "only the check ran: " << record.dump();
        EXPECT_FALSE(fs::exists(folder.dir / ".velmora" / "api.json"));
    }
}

}  // namespace
}  // namespace velmora::server::supervisor
