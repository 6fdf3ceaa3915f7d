// velmora-ctl launch against scripted installs in temporary launcher folders, each engine a
// real test engine process: which install is chosen, what the engine is started with, and
// how each failure reads.
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ctl_harness.hpp"
#include "velmora/ctl/launch.hpp"
#include "velmora/ctl/session.hpp"

namespace velmora::ctl::testing {
namespace {

using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// A launcher home with installed versions, each engine a link to the test engine.
class Launcher {
  public:
    explicit Launcher(const fs::path& home) : home_(home) {}

    // Lays out versions/TAG as the tool expects to find it and returns that folder. The two flags
    // are separate so that a test can have an engine without the marker, or a marked version
    // without resources. A tag can be used once per home, because create_symlink throws when the
    // link exists.
    fs::path install(const std::string& tag, bool prepared, bool marker = true) {
        const auto folder = home_ / "versions" / tag;
        fs::create_directories(folder);
        // The marker is an empty file: its presence is what counts.
        if (marker) write_file(folder / ".installed", "");
        // A link instead of a copy keeps the path in the version folder as the program's name,
        // which the tests compare with the reply and with the engine's first argument.
        fs::create_symlink(test_engine::test_engine_program(), folder / "velmora-client");
        // A version counts as prepared when this file lies under the engine's resource folder, and
        // for these tests an empty JSON object is content enough.
        if (prepared) {
            fs::create_directories(folder / ".local" / "velmora-client" / "26.3");
            write_file(folder / ".local" / "velmora-client" / "26.3" / "velmora-resources.json",
                       "{}");
        }
        return folder;
    }
    [[nodiscard]] const fs::path& home() const { return home_; }

  private:
    fs::path home_;
};

// One test's folders: the tool's working folder, the game home, the launcher home, and the
// scenario every engine it starts reads.
struct LaunchFolders {
    // The order of the members matters: launcher is built from dir, so dir has to be declared
    // first. It is also destroyed last, after whatever points into it.
    TempDir dir;
    Launcher launcher{dir / "launcher"};

    // Completes the scenario and writes it before any engine can start. Console and exit_after_ms
    // are defaults that a test may override, while token and record are overwritten whatever the
    // test passed, because the helpers below depend on them.
    explicit LaunchFolders(nlohmann::json scenario = nlohmann::json::object()) {
        fs::create_directories(dir / "work");
        if (!scenario.contains("console")) scenario["console"] = "none";
        scenario["token"] = test_token;
        scenario["record"] = (dir / "record.json").string();
        if (!scenario.contains("exit_after_ms"))
            scenario["exit_after_ms"] = 60'000;  // never left behind
        write_file(dir / "scenario.json", scenario.dump());
    }

    // The control variable gives the endpoint used when a test passes no --socket. The scenario
    // variable is meant for the engine and reaches it through the environment of the tool that
    // starts it.
    [[nodiscard]] std::map<std::string, std::string> env() const {
        return {{"VELMORA_HOME", (dir / "home").string()},
                {"VELMORA_LAUNCHER_HOME", launcher.home().string()},
                {"VELMORA_CONTROL", (dir / "work" / "velmora-control.json").string()},
                {"VELMORA_TEST_ENGINE_SCENARIO", (dir / "scenario.json").string()}};
    }

    // The tool runs in the work folder, so relative paths in the arguments, such as ctl.json, land
    // there.
    Run ctl(const std::vector<std::string>& args) const {
        return run_ctl(args, dir / "work", env());
    }

    // Reads what the started engine wrote about itself. Engines started from the same folders are
    // given the same path, so a test should read it before it starts another one. A missing file
    // makes the parse throw.
    [[nodiscard]] nlohmann::json record() const {
        return nlohmann::json::parse(read_file(dir / "record.json"));
    }
};

// Ends a started engine through its own endpoint, and by its pid should that fail.
void quit(const LaunchFolders& folders, const std::vector<std::string>& socket,
          const nlohmann::json& reply) {
    // The socket option has to stand before the command word, so quit is appended to it. An empty
    // list means the endpoint from the environment.
    auto args = socket;
    args.push_back("quit");
    const auto run = folders.ctl(args);
    // The pid is needed just when the endpoint did not answer. Without this an engine from a
    // failed test would run on until its exit_after_ms.
    if (run.exit_code != 0 && reply.contains("pid")) ::kill(reply["pid"].get<int>(), SIGKILL);
}

TEST(Launch, newest_installed_version_starts_with_its_resources_and_an_absolute_endpoint) {
    LaunchFolders folders;
    // The tags are chosen so that sorting them as text gives the wrong answer: "v2026.9.30" would
    // come last, as 9 sorts after 1. By number 10 is above 9 and 13 above 2, so v2026.10.13 is the
    // newest, and it is not the last one installed either.
    for (const char* tag : {"v2026.9.30", "v2026.10.13", "v2026.10.2"})
        folders.launcher.install(tag, true);
    folders.launcher.install("v2099.1", true, false);  // no marker: not installed
    // A stale endpoint file of an engine that has ended does not block the launch.
    write_file(folders.dir / "work" / "ctl.json", R"({"port": 1, "token": "old"})");
    fs::permissions(folders.dir / "work" / "ctl.json",
                    fs::perms::owner_read | fs::perms::owner_write);

    const auto run =
        folders.ctl({"--socket", "ctl.json", "launch", "--world", "Test", "--seed", "1"});
    ASSERT_EQ(run.exit_code, 0) << run.out;
    const auto reply = nlohmann::json::parse(run.out);
    const auto version = folders.launcher.home() / "versions" / "v2026.10.13";
    const auto resources = version / ".local" / "velmora-client" / "26.3";
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["source"], "launcher");
    EXPECT_EQ(reply["version"], "v2026.10.13");
    EXPECT_EQ(reply["game"], (version / "velmora-client").string());
    EXPECT_EQ(reply["resources"], resources.string());
    EXPECT_EQ(reply["home"], (folders.dir / "home").string());
    // The reply repeats the endpoint as typed, though the engine gets it as an absolute path. The
    // log takes its name from it with another extension, so ctl.json gives ctl.log.
    EXPECT_EQ(reply["socket"], "ctl.json");
    EXPECT_EQ(reply["log"], "ctl.log");

    // The engine runs in the game home, so it gets absolute paths.
    const auto record = folders.record();
    // The order is fixed: the program, the resources that the tool found, the caller's own words
    // as typed, and the endpoint last.
    const std::vector<std::string> argv{(version / "velmora-client").string(),
                                        "--resources",
                                        resources.string(),
                                        "--world",
                                        "Test",
                                        "--seed",
                                        "1",
                                        "--control-socket",
                                        (folders.dir / "work" / "ctl.json").string()};
    EXPECT_EQ(record["argv"].get<std::vector<std::string>>(), argv);
    EXPECT_EQ(record["cwd"], (folders.dir / "home").string());
    // The pid in the reply is that of the engine itself and not of a process between, which quit
    // relies on when it has to kill.
    EXPECT_EQ(record["pid"], reply["pid"]);

    // The started game answers on the endpoint; a second launch there is refused.
    const auto status = folders.ctl({"--socket", "ctl.json", "status"});
    EXPECT_EQ(status.exit_code, 0) << status.out;
    const auto again = folders.ctl({"--socket", "ctl.json", "launch"});
    // A taken endpoint counts as a connection error with status 3, unlike a usage error with 2.
    // The running engine must survive the refusal, as it is ended just below.
    EXPECT_EQ(again.exit_code, 3);
    EXPECT_EQ(again.out,
              "{\"error\":\"a game is already listening on ctl.json; quit it first or pass "
              "another --socket\",\"kind\":\"connection\"}\n");
    quit(folders, {"--socket", "ctl.json"}, reply);
}

TEST(Launch, version_option_takes_the_tag_with_or_without_its_v) {
    LaunchFolders folders;
    for (const char* tag : {"v2026.9.30", "v2026.10.13", "v2026.10.2"})
        folders.launcher.install(tag, true);
    // Both launches use the same endpoint, so the first engine has to be ended before the second
    // round, or that launch would be refused as already listening.
    for (const char* wanted : {"2026.10.2", "v2026.10.2"}) {
        const auto run = folders.ctl({"launch", "--version", wanted});
        ASSERT_EQ(run.exit_code, 0) << run.out;
        const auto reply = nlohmann::json::parse(run.out);
        EXPECT_EQ(reply["version"], "v2026.10.2");
        quit(folders, {}, reply);
    }
    // The error repeats the version as typed, without adding a v, and lists the installed tags
    // from newest to oldest in the same number order as above.
    const auto missing = folders.ctl({"launch", "--version", "1.0"});
    EXPECT_EQ(missing.exit_code, 3);
    EXPECT_EQ(nlohmann::json::parse(missing.out)["error"],
              "version 1.0 is not installed in " + (folders.launcher.home() / "versions").string() +
                  " (installed: [\"v2026.10.13\", \"v2026.10.2\", \"v2026.9.30\"])");
}

TEST(Launch, refusals_before_the_start_leave_no_log) {
    // One row per refusal. install_unprepared puts a marked version without resources into the
    // launcher home before the run, and without it the home stays empty.
    struct Refusal {
        const char* name;
        std::vector<std::string> args;
        bool install_unprepared;
        std::string error;
        const char* kind;
        int exit_code;
    };
    const std::vector<Refusal> cases{
        {"game_without_value",
         {"launch", "--world", "W", "--game"},
         false,
         "--game needs a value",
         "usage",
         2},
        {"version_without_value",
         {"launch", "--version"},
         false,
         "--version needs a value",
         "usage",
         2},
        {"game_not_a_file",
         {"launch", "--game", "nowhere/velmora-client"},
         false,
         "nowhere/velmora-client is not a file",
         "launch",
         3},
        {"game_is_a_folder", {"launch", "--game", "."}, false, ". is not a file", "launch", 3},
        {"unprepared_version",
         {"launch"},
         true,
         "v2026.10.13 is installed but not prepared; prepare it in the launcher first "
         "(velmora-launcher "
         "prepare v2026.10.13)",
         "launch",
         3},
    };
    for (const auto& c : cases) {
        // New folders for each case keep a log or an install of one case from deciding the next.
        LaunchFolders folders;
        if (c.install_unprepared) folders.launcher.install("v2026.10.13", false);
        const auto run = folders.ctl(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.name;
        // The comparison is of the exact bytes. The JSON library writes object keys in sorted
        // order, so error comes before kind in the expected text too.
        EXPECT_EQ(run.out, nlohmann::json({{"error", c.error}, {"kind", c.kind}}).dump() + "\n")
            << c.name;
        // A log in the work folder would mean that the tool had gone on to start an engine, so its
        // absence shows that the refusal came first.
        EXPECT_FALSE(fs::exists(folders.dir / "work" / "velmora-control.log")) << c.name;
    }

    LaunchFolders empty;
    empty.launcher.install("v2026.10.13", true, false);  // an engine but no marker
    const auto run = empty.ctl({"launch"});
    EXPECT_EQ(run.exit_code, 3);
    // The text depends on there being no engine next to the tool under test, as that would be
    // found without any launcher install.
    EXPECT_EQ(
        nlohmann::json::parse(run.out)["error"],
        "no Velmora found: no velmora-client beside velmora-ctl and no version installed by the "
        "launcher in " +
            (empty.launcher.home() / "versions").string() +
            ". Install one with the launcher (velmora-launcher install latest) or pass --game "
            "PATH.");
}

TEST(Launch, game_path_as_typed_runs_in_the_tools_folder_without_resources) {
    LaunchFolders folders;
    fs::create_directories(folders.dir / "work" / "engine");
    fs::create_symlink(test_engine::test_engine_program(),
                       folders.dir / "work" / "engine" / "velmora-client");
    // --wait-ready is for the tool and must not reach the engine, while --offscreen is passed on.
    // That is why the expected arguments below hold just one of them.
    const auto run =
        folders.ctl({"launch", "--game", "engine/velmora-client", "--wait-ready", "--offscreen"});
    ASSERT_EQ(run.exit_code, 1) << run.out;  // the launch went, the wait is not carried out here
    const auto record = folders.record();
    // The relative path was turned into an absolute one. There is no --resources, because nothing
    // is prepared beside this engine.
    EXPECT_EQ(record["argv"].get<std::vector<std::string>>(),
              (std::vector<std::string>{
                  (folders.dir / "work" / "engine" / "velmora-client").string(), "--offscreen",
                  "--control-socket", (folders.dir / "work" / "velmora-control.json").string()}));
    // With no prepared resources there is no game home to change to, so the engine stays in the
    // tool's own folder.
    EXPECT_EQ(record["cwd"], (folders.dir / "work").string());
    // The launch reported status 1, but its engine is still running and has to be ended here.
    const auto status = folders.ctl({"quit"});
    EXPECT_EQ(status.exit_code, 0) << status.out;
}

// The failure of an engine that ends early carries the end of its log: the same lines that
// tail prints.
TEST(Launch, engine_that_exits_early_reports_the_tail_of_its_log) {
    // With its console on the closed standard input, the engine prints its start lines and
    // ends at once with stop_exit.
    nlohmann::json scenario{
        {"console", "stdin"}, {"stop_exit", 1}, {"stdout_lines", nlohmann::json::array()}};
    // Forty lines are more than the fifteen that the reply carries, so the test shows that the end
    // of the log is taken and not its start.
    for (int i = 0; i < 40; ++i) scenario["stdout_lines"].push_back("line " + std::to_string(i));
    // The constructor fills in just the keys that are missing, so the console and the exit status
    // chosen above stay in force.
    LaunchFolders folders(scenario);
    folders.launcher.install("v2026.10.13", true);
    const auto run = folders.ctl({"launch"});
    EXPECT_EQ(run.exit_code, 3) << run.out;
    const auto reply = nlohmann::json::parse(run.out);
    EXPECT_EQ(reply["error"], "the game exited (exit code: 1) before opening the control socket");
    EXPECT_EQ(reply["kind"], "launch");
    // The path is absolute here because the log's name follows the endpoint, and this one comes
    // from the environment as an absolute path.
    EXPECT_EQ(reply["log"], (folders.dir / "work" / "velmora-control.log").string());
    // The system's own tail serves as the reference, so the expected lines are not worked out by
    // code like that under test.
    const auto tail = velmora::testing::run_process(
        {"tail", "-n", "15", (folders.dir / "work" / "velmora-control.log").string()});
    ASSERT_EQ(tail.exit_code, 0);
    EXPECT_EQ(reply["log_tail"].get<std::vector<std::string>>(), lines_of(tail.out));
    EXPECT_EQ(reply["log_tail"].size(), 15u);
}

// A link planted where the log goes is replaced, never written through.
TEST(Launch, log_link_is_replaced_not_followed) {
    LaunchFolders folders({{"console", "stdin"}, {"stop_exit", 2}});
    folders.launcher.install("v2026.10.13", true);
    write_file(folders.dir / "victim.txt", "keep me");
    // The link stands where the tool will create its log, the endpoint's path ending in .log.
    // Opening that path for writing without removing the link first would empty victim.txt.
    fs::create_symlink(folders.dir / "victim.txt", folders.dir / "work" / "velmora-control.log");
    const auto run = folders.ctl({"launch"});
    // The engine ends at once with status 2, which the tool reports as a failed start with its own
    // status 3.
    EXPECT_EQ(run.exit_code, 3) << run.out;
    EXPECT_EQ(read_file(folders.dir / "victim.txt"), "keep me");
    EXPECT_FALSE(fs::is_symlink(folders.dir / "work" / "velmora-control.log"));
}

TEST(Launch, engine_that_never_answers_fails_at_the_deadline) {
    TempDir dir;
    write_file(dir / "scenario.json",
               R"({"console": "none", "endpoint": "none", "exit_after_ms": 10000})");
    ::setenv("VELMORA_TEST_ENGINE_SCENARIO", (dir / "scenario.json").c_str(), 1);
    fs::create_symlink(test_engine::test_engine_program(), dir / "velmora-client");
    // The function is called within the test process, so that the deadline can be cut to 300 ms.
    // The engine inherits this process's environment, so the scenario variable is set for the call
    // and removed right after it, before an assertion can leave the test.
    ControlSession session;
    session.endpoint = dir / "velmora-control.json";
    session.launch_deadline = std::chrono::milliseconds(300);
    const std::vector<std::string> words{"--game", (dir / "velmora-client").string()};
    const auto launched = launch::launch(session, words);
    ::unsetenv("VELMORA_TEST_ENGINE_SCENARIO");
    // The error can be read just when the launch failed, so a success has to end the test here.
    ASSERT_FALSE(launched);
    // The whole object is compared, so this failure carries the log's path but no log_tail. The
    // deadline is printed in seconds, 300 ms as 0.3.
    EXPECT_EQ(launched.error(),
              (nlohmann::json{{"error", "control socket did not open within 0.3 seconds"},
                              {"kind", "launch"},
                              {"log", (dir / "velmora-control.log").string()}}));
}

TEST(Launch, version_keys_order_numbers_as_numbers) {
    EXPECT_EQ(launch::version_key("v2026.10.13"), (std::vector<std::uint64_t>{2026, 10, 13}));
    // Repeated leading v's and the suffix from the hyphen on are dropped.
    EXPECT_EQ(launch::version_key("vv2026.10.13-beta"), (std::vector<std::uint64_t>{2026, 10, 13}));
    // A part that is no number counts as 0, and a plus sign is accepted, so the key keeps its
    // three places.
    EXPECT_EQ(launch::version_key("2026.x.+1"), (std::vector<std::uint64_t>{2026, 0, 1}));
    // An empty tag still gives one part, so a key is not empty.
    EXPECT_EQ(launch::version_key(""), (std::vector<std::uint64_t>{0}));
    // Twenty nines exceed the largest 64-bit value, about 1.8e19, and the part becomes 0 instead
    // of wrapping round or failing.
    EXPECT_EQ(launch::version_key("1.99999999999999999999"), (std::vector<std::uint64_t>{1, 0}));
    EXPECT_EQ(launch::compare_version_tags("2026.10.1", "2026.9.30"),
              std::strong_ordering::greater);
    // When the shared parts are equal the shorter key is the lower one: a missing part is not read
    // as 0.
    EXPECT_EQ(launch::compare_version_tags("2026.10", "2026.10.1"), std::strong_ordering::less);
    EXPECT_EQ(launch::compare_version_tags("v2026.10", "2026.10"), std::strong_ordering::equal);
}

// A lock file's version becomes a folder name only when it cannot climb out of the engine
// folder; anything odd names no prepared resources.
TEST(Launch, prepared_resources_follow_the_lock_files_version) {
    // Each row pairs the text of a lock file with the one version that is prepared on disk, and
    // tells whether the two meet.
    struct LockCase {
        const char* lock;  // nullptr: no lock file
        const char* prepared_version;
        bool found;
    };
    // With no lock file, an unreadable one or a version that is a number, 26.3 is used. A version
    // given as text is different: if it is unfit as a folder name there is no falling back, so the
    // last two rows find nothing although 26.3 is prepared.
    const std::vector<LockCase> cases{
        {nullptr, "26.3", true},
        {R"({"minecraft": {"version": "26.2"}})", "26.2", true},
        {R"({"minecraft": {"version": "26.2"}})", "26.3", false},
        {R"({"minecraft": {"version": 26.2}})", "26.3", true},
        {"not json", "26.3", true},
        {R"({"minecraft": {"version": "../../outside"}})", "26.3", false},
        {R"({"minecraft": {"version": ".."}})", "26.3", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.lock) write_file(dir / "research-lock.json", c.lock);
        fs::create_directories(dir / ".local" / "velmora-client" / c.prepared_version);
        write_file(
            dir / ".local" / "velmora-client" / c.prepared_version / "velmora-resources.json",
            "{}");
        // This makes the climbing case a real test. From .local/velmora-client, "../../outside"
        // leads to this folder, which has a resource file, so a version used unchecked would be
        // found.
        fs::create_directories(dir / "outside");
        write_file(dir / "outside" / "velmora-resources.json", "{}");
        const auto install = launch::prepared_resources(dir.path(), "--game", std::nullopt);
        EXPECT_EQ(install.resources.has_value(), c.found) << (c.lock ? c.lock : "no lock");
        // Resources and home are set together or not at all, which is what decides between the
        // game home and the tool's folder as the engine's working folder.
        EXPECT_EQ(install.home.has_value(), c.found);
        // The program's path is filled in whether or not resources were found, so an unprepared
        // engine can still be started by path.
        EXPECT_EQ(install.program, dir / launch::engine_program_name());
    }
}

TEST(Launch, exit_status_and_log_tail_texts) {
    EXPECT_EQ(launch::exit_status_text(1, 0), "exit code: 1");
    // The cast makes this a negative int. Such a status is printed as its unsigned 32 bits in
    // hexadecimal, while small ones stay decimal.
    EXPECT_EQ(launch::exit_status_text(static_cast<int>(0xC0000005u), 0), "exit code: 0xc0000005");
    // Without an exit code the signal number is used, as for a process that was killed.
    EXPECT_EQ(launch::exit_status_text(std::nullopt, 9), "signal: 9");
    EXPECT_EQ(launch::last_lines("a\r\nb\nc", 2), (std::vector<std::string>{"b", "c"}));
    // The closing newline ends the last line and does not start an empty one. Asking for more
    // lines than there are gives those that exist.
    EXPECT_EQ(launch::last_lines("a\nb\n", 15), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(launch::last_lines("", 15).empty());
}

}  // namespace
}  // namespace velmora::ctl::testing
