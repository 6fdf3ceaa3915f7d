// The everyday commands against a real `velmora-server run` in the background with the test
// engine as its game: start, status, players, cmd, kick, restart, stop, each `--json` line
// read by jq, and `console` on a pseudo-terminal (Python's pty).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "server_folder.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::cli {
namespace {

// Puts the program and the folder before the words and waits for the command to end. `start` also
// returns this way, leaving its server in the background, so later calls find that server through
// the folder alone.
testing::ProcessResult cli(const std::filesystem::path& dir, std::vector<std::string> words) {
    words.insert(words.begin(), {VELMORA_SERVER_PROGRAM, "--dir", dir.string()});
    return testing::run_process(words);
}

// jq reads the line as one JSON value and answers `filter` of it.
std::string jq(const std::string& line, const std::string& filter) {
    // With -c the answer is one compact line, strings keep their quotes and a line feed ends it,
    // so a phase compares as `"stopped"` with quotes and line feed. Input that is not JSON makes
    // jq exit with an error, which the next check reports.
    const auto ran = testing::run_process({"jq", "-c", filter}, line);
    EXPECT_EQ(ran.exit_code, 0) << line << "\n" << ran.err;
    return ran.out;
}

// Stops what a test started in the background, also when it failed half-way.
struct StopsServer {
    std::filesystem::path dir;
    // A test that has already stopped its server gets an error from this call, which is ignored.
    ~StopsServer() { (void)cli(dir, {"stop"}); }
};

TEST(RunCliCommands, a_background_server_answers_every_command_until_it_is_stopped) {
    if (!testing::have_program("jq")) VELMORA_PEER_MISSING() << "needs jq";
    testing::TempDir dir;
    supervisor::make_server_folder(dir.path());
    // These figures come back in the checks below: 19.5, 4.0 and 9.0 in the TPS line, Alice as 1
    // of 7 players, and 81 chunks.
    const nlohmann::json scenario = {
        {"status",
         {{"tps", 19.5},
          {"mspt", {{"average", 4.0}, {"p95", 9.0}}},
          {"players", {{{"name", "Alice"}, {"uuid", "00000000-0000-0000-0000-0000000000a1"}}}},
          {"max_players", 7},
          {"chunks", 81}}},
        {"request_log", (dir / "requests.log").string()},
    };
    testing::write_file(dir / "scenario.json", scenario.dump());
    // Child processes inherit the environment as it is when they are started, so this has to be
    // set before `start`.
    setenv("VELMORA_TEST_ENGINE_SCENARIO", (dir / "scenario.json").c_str(), 1);
    // Declared after the folder and so destroyed before it: the stop still finds the folder in
    // place.
    StopsServer stops{dir.path()};

    const auto none = "velmora-server: no server is running in " + dir.path().string() + "\n";
    // Without a server `stop` is an error on stderr, while `status` gives a normal answer on
    // stdout, as text or as JSON.
    EXPECT_EQ(cli(dir.path(), {"stop"}).err, none);
    EXPECT_EQ(cli(dir.path(), {"status"}).out, "Stopped.\n");
    EXPECT_EQ(jq(cli(dir.path(), {"status", "--json"}).out, ".phase"), "\"stopped\"\n");

    const auto started = cli(dir.path(), {"start"});
    ASSERT_EQ(started.exit_code, 0) << started.out << started.err;
    EXPECT_TRUE(started.out.starts_with("Starting")) << started.out;
    EXPECT_NE(started.out.find("\nThe server is running (pid "), std::string::npos) << started.out;
    // The second start must be refused without harm to the first server, which the rest of the
    // test goes on using.
    EXPECT_EQ(cli(dir.path(), {"start"}).err,
              "velmora-server: a server is already running in " + dir.path().string() + "\n");

    // The first sample of the game comes a moment after it runs.
    auto status = cli(dir.path(), {"status", "--json"});
    // jq answers null for a path that does not exist yet, so the loop asks again until a sample is
    // there. Running the commands takes time enough between tries, and the cap turns an endless
    // wait into a failure.
    for (int tries = 0; jq(status.out, ".sample.game.tps") == "null\n"; ++tries) {
        ASSERT_LT(tries, 100000) << status.out;
        status = cli(dir.path(), {"status", "--json"});
    }
    EXPECT_EQ(status.exit_code, 0) << status.err;
    // The JSON must be one line, so that scripts can read it line by line.
    EXPECT_EQ(std::count(status.out.begin(), status.out.end(), '\n'), 1) << status.out;
    // The pid differs from run to run, so its type is checked and not its value.
    EXPECT_EQ(jq(status.out, "[.phase, .sample.game.max_players, (.engine_pid|type)]"),
              "[\"running\",7,\"number\"]\n");
    const auto report = cli(dir.path(), {"status"}).out;
    EXPECT_TRUE(report.starts_with("Running, up ")) << report;
    EXPECT_NE(report.find("TPS 19.5, MSPT 4.0 ms average, 9.0 ms P95\n1 of 7 players: Alice, 81 "
                          "chunks loaded\n"),
              std::string::npos)
        << report;

    const auto players = cli(dir.path(), {"players", "--json"});
    EXPECT_EQ(jq(players.out, "[.max_players, .online[0].name, .whitelist.enabled]"),
              "[7,\"Alice\",true]\n");
    const auto listed = cli(dir.path(), {"players"}).out;
    EXPECT_TRUE(listed.starts_with("Online (1/7): Alice (")) << listed;

    EXPECT_EQ(cli(dir.path(), {"cmd", "say", "hello", "world"}).out, "Ran say hello world\n");
    // The words after the name are joined into the reason, which the request log must show as `be
    // nice`.
    const auto kicked = cli(dir.path(), {"kick", "Alice", "be", "nice"});
    EXPECT_EQ(kicked.exit_code, 0) << kicked.err;
    // The command's own output says just what was asked for; the request log is written on the
    // game's side and shows that the requests arrived there.
    const auto requests = testing::read_file(dir / "requests.log");
    EXPECT_NE(requests.find("console say hello world"), std::string::npos) << requests;
    EXPECT_NE(requests.find("kick Alice be nice"), std::string::npos) << requests;

    // The status was read before the restart, so this is the pid of the game process about to be
    // replaced.
    const auto old_pid = jq(status.out, ".engine_pid");
    const auto restarted = cli(dir.path(), {"restart"});
    ASSERT_EQ(restarted.exit_code, 0) << restarted.err;
    EXPECT_TRUE(restarted.out.starts_with("Restarting")) << restarted.out;
    EXPECT_TRUE(restarted.out.ends_with("\nThe game is running again.\n")) << restarted.out;
    // A different pid proves that a new game process was started and that the old one was not
    // simply reported as running again.
    EXPECT_NE(jq(cli(dir.path(), {"status", "--json"}).out, ".engine_pid"), old_pid);

    const auto stopped = cli(dir.path(), {"stop"});
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    EXPECT_EQ(stopped.out, "Stopped.\n");
    EXPECT_EQ(cli(dir.path(), {"status"}).out, "Stopped.\n");
    // A leftover file would point later commands at a server that is gone.
    EXPECT_FALSE(std::filesystem::exists(dir / ".velmora" / "api.json"));
    // The variable belongs to the whole test process and names a file in a folder about to be
    // deleted, so it must not reach later tests.
    unsetenv("VELMORA_TEST_ENGINE_SCENARIO");
}

TEST(RunCliCommands, start_reports_a_background_server_that_ended) {
    testing::TempDir dir;
    supervisor::make_server_folder(dir.path());
    auto toml = testing::read_file(dir / "server.toml");
    // The text searched for is 8 characters long, so the insertion point is just after the opening
    // quote. Replacing 0 characters there inserts: `path = "x"` becomes `path = "/no/such/gamex"`,
    // which does not exist.
    toml.replace(toml.find("path = \"") + 8, 0, "/no/such/game");
    testing::write_file(dir / "server.toml", toml);
    const auto started = cli(dir.path(), {"start"});
    EXPECT_EQ(started.exit_code, 1);
    EXPECT_TRUE(started.out.starts_with("Starting")) << started.out;
    EXPECT_TRUE(started.out.ends_with("\n")) << started.out;
    const auto log = dir / "logs" / "supervisor.log";
    // `start` stays long enough to see the background server end, then passes on its exit code and
    // the log to read.
    EXPECT_EQ(
        started.err,
        fmt::format("velmora-server: the server stopped (exit code: 1); see {}\n", log.string()));
    // The cause itself is in the supervisor's log, since a background server has no terminal to
    // print it on.
    EXPECT_NE(testing::read_file(log).find("/no/such/game"), std::string::npos);
}

// Runs argv on a pseudo-terminal and walks the steps: wait for a text in its output, type a
// text, or run a program beside it. Prints {"out", "status"} at the end.
constexpr const char* pty_steps = R"PY(
import json, os, pty, select, subprocess, sys, time
request = json.load(sys.stdin)
pid, fd = pty.fork()
if pid == 0:
    os.execvp(request["argv"][0], request["argv"])
out = b""
def read_until(text):
    global out
    deadline = time.time() + 60
    while text.encode() not in out and time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 1)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                return
            if not chunk:
                return
            out += chunk
for step in request["steps"]:
    if "wait" in step: read_until(step["wait"])
    if "type" in step: os.write(fd, step["type"].encode())
    if "run" in step: subprocess.run(step["run"], stdout=subprocess.DEVNULL)
    if "kill" in step: os.kill(json.load(open(step["kill"]))["pid"], 9)
read_until("\0never\0")
_, status = os.waitpid(pid, 0)
print(json.dumps({"out": out.decode("utf-8", "replace"), "status": os.waitstatus_to_exitcode(status)}))
)PY";

struct Attached {
    std::string out;
    // Holds the console's exit code once the script has run; a console ended by a signal would
    // give the negated signal number.
    int status = -1;
};

// The steps go to the script as JSON on its stdin. A `wait` looks through all output so far, so
// text that is already there satisfies it at once, and after 60 seconds it gives up without
// failing. The callers must therefore check the output themselves. After the last step the script
// reads on until the terminal closes, then collects the exit code.
Attached console(const std::filesystem::path& dir, nlohmann::json steps) {
    const nlohmann::json request = {
        {"argv", {VELMORA_SERVER_PROGRAM, "--dir", dir.string(), "console"}}, {"steps", steps}};
    const auto ran = testing::run_process({"python3", "-c", pty_steps}, request.dump());
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    const auto result = nlohmann::json::parse(ran.out);
    return {result["out"], result["status"]};
}

TEST(RunCliCommands, console_follows_the_log_sends_lines_and_ends_with_the_server) {
    if (!testing::have_program("python3")) VELMORA_PEER_MISSING() << "needs python3";
    testing::TempDir dir;
    supervisor::make_server_folder(dir.path());
    const nlohmann::json scenario = {{"request_log", (dir / "requests.log").string()}};
    testing::write_file(dir / "scenario.json", scenario.dump());
    setenv("VELMORA_TEST_ENGINE_SCENARIO", (dir / "scenario.json").c_str(), 1);
    StopsServer stops{dir.path()};
    const auto attach =
        "Attached: type console commands (`list`, `say hi`, `ban NAME`...); "
        "Ctrl-D detaches.";

    // Without a server the command fails before it prints its greeting, so stdout stays empty.
    const auto alone = cli(dir.path(), {"console"});
    EXPECT_EQ(alone.exit_code, 1);
    EXPECT_EQ(alone.out, "");
    EXPECT_EQ(alone.err, "velmora-server: no server is running in " + dir.path().string() + "\n");
    ASSERT_EQ(cli(dir.path(), {"start"}).exit_code, 0);

    // End of input detaches and leaves the server running.
    const auto detached = console(
        dir.path(), {{{"wait", attach}}, {{"type", "\n   \n  say  hi \n"}}, {{"type", "\x04"}}});
    // The last step types Ctrl-D, which a terminal turns into end of input on an empty line;
    // detaching counts as success.
    EXPECT_EQ(detached.status, 0) << detached.out;
    EXPECT_NE(detached.out.find("Done ("), std::string::npos) << "the backlog" << detached.out;
    EXPECT_NE(detached.out.find("Detached; the server keeps running."), std::string::npos)
        << detached.out;
    // Asked from a separate process, the server still runs, so detaching did not take it down.
    EXPECT_EQ(jq(cli(dir.path(), {"status", "--json"}).out, ".phase"), "\"running\"\n");
    const auto requests = testing::read_file(dir / "requests.log");
    // The typed line was `  say  hi `: the blanks around it are gone and the two inside it are
    // kept.
    EXPECT_NE(requests.find("console say  hi\n"), std::string::npos) << requests;

    // A line logged elsewhere shows live; a stop from elsewhere ends the console cleanly.
    const auto stopped =
        console(dir.path(),
                {{{"wait", attach}},
                 {{"run", {VELMORA_SERVER_PROGRAM, "--dir", dir.path().string(), "kick", "Zed"}}},
                 {{"wait", "kick Zed"}},
                 {{"run", {VELMORA_SERVER_PROGRAM, "--dir", dir.path().string(), "stop"}}},
                 {{"wait", "The server stopped."}}});
    EXPECT_EQ(stopped.status, 0) << stopped.out;
    // The kick came from another process, so this line can reach the console through the log
    // alone. Waiting for it before the stop keeps the two events apart.
    EXPECT_NE(stopped.out.find("Control API: kick Zed"), std::string::npos) << stopped.out;
    EXPECT_NE(stopped.out.find("The server stopped."), std::string::npos) << stopped.out;

    // A server killed under it is lost, not stopped.
    ASSERT_EQ(cli(dir.path(), {"start"}).exit_code, 0);
    // The start above is needed because the last step stopped the server. The kill step takes the
    // pid from api.json and sends signal 9, which leaves the server no chance to announce a stop.
    const auto lost = console(dir.path(), {{{"wait", attach}},
                                           {{"kill", (dir / ".velmora" / "api.json").string()}},
                                           {{"wait", "Lost the server"}}});
    // A lost server gives 1, where a detach or a clean stop gave 0.
    EXPECT_EQ(lost.status, 1) << lost.out;
    // Killed, it resets the stream or closes it without having stopped.
    EXPECT_NE(lost.out.find("Lost the server: "), std::string::npos) << lost.out;
    EXPECT_EQ(lost.out.find("The server stopped."), std::string::npos) << lost.out;
    unsetenv("VELMORA_TEST_ENGINE_SCENARIO");
}

}  // namespace
}  // namespace velmora::server::cli
