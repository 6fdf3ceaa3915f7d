// start, stop, restart, panel, cmd and kick against a scripted control API: the requests they
// send, what they print, and where they stop. The real server runs them in
// run_cli_commands_test.cpp.
#include "server_commands.hpp"

#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "console_prompt.hpp"
#include "fake_control_api.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::cli {
namespace {

using testing::FakeControlApi;
using testing::http_reply;
using testing::RecordedRequest;
using velmora::testing::ManualClock;
using velmora::testing::TempDir;

// Replies by "METHOD target"; a list of bodies is answered in turn, its last one from then on.
void routes(FakeControlApi& api, std::map<std::string, std::vector<std::string>> table,
            std::function<void(const RecordedRequest&)> seen = {}) {
    // The handler outlives this call and may be copied, so the counters sit behind a shared
    // pointer: each copy advances the same counts, and the lambda can change them without being
    // mutable.
    auto served = std::make_shared<std::map<std::string, std::size_t>>();
    api.route([table = std::move(table), served,
               seen](const RecordedRequest& request) -> std::optional<std::string> {
        // Runs before the lookup, so it also sees requests that have no entry in the table, and
        // whatever it does has happened by the time the reply is returned.
        if (seen) seen(request);
        const auto key = request.method + " " + request.target;
        const auto found = table.find(key);
        if (found == table.end()) return http_reply(404, R"({"error":"no such endpoint"})");
        auto& n = (*served)[key];
        // The post-increment hands out the old count: with two bodies the indexes run 0, 1, 1, 1.
        // A list must hold at least one body, because size() - 1 wraps around on an empty one and
        // the index would then be out of range.
        const auto& body = found->second[std::min(n++, found->second.size() - 1)];
        return http_reply(200, body);
    });
}

// Flattens each request to "METHOD target body" in order of arrival, so a test can compare a whole
// conversation in one go. The second space is left out when the body is empty, which keeps a plain
// GET free of a trailing blank.
std::vector<std::string> calls(const FakeControlApi& api) {
    std::vector<std::string> seen;
    for (const auto& request : api.requests()) {
        seen.push_back(request.method + " " + request.target +
                       (request.body.empty() ? "" : " " + request.body));
    }
    return seen;
}

// Tests declare this before their FakeControlApi, so the API is destroyed first, while its folder
// still exists. No test moves the clock by hand: in auto_advance mode the commands can poll
// through their waits by themselves.
struct Fixture {
    TempDir dir;
    ManualClock clock{ManualClock::Mode::auto_advance};
    std::ostringstream out;
};

TEST(ServerCommands, commands_that_need_a_server_refuse_a_folder_without_one) {
    Fixture f;
    const auto none = "no server is running in " + f.dir.path().string();
    // The same word serves as a console line for cmd and as a player's name for kick, so neither
    // command can fail on its word check here.
    const std::vector<std::string> words = {"Alice"};
    EXPECT_EQ(cli_stop_restart(f.dir.path(), false, f.out, f.clock).error().message, none);
    EXPECT_EQ(cli_stop_restart(f.dir.path(), true, f.out, f.clock).error().message, none);
    EXPECT_EQ(cli_panel(f.dir.path(), f.out).error().message, none);
    EXPECT_EQ(cli_cmd(f.dir.path(), words, f.out, f.clock).error().message, none);
    EXPECT_EQ(cli_moderate(f.dir.path(), "kick", words, f.out, f.clock).error().message, none);
    EXPECT_EQ(f.out.str(), "");
    // Comes after all five commands, so a lock kept by one of them would make this fail.
    EXPECT_TRUE(supervisor::InstanceLock::try_acquire(f.dir.path()))
        << "a probe left the lock taken";
}

// The folder has no server either, so a command that looked for one first would answer "no server
// is running in ..." and miss the expected text.
TEST(ServerCommands, word_checks_come_before_looking_for_a_server) {
    Fixture f;
    const std::pair<std::string, std::string> cases[] = {
        {"kick", "kick needs a player's name"},
        {"ban", "ban needs a player's name"},
        {"pardon", "pardon needs a player's name"},
        {"ban-ip", "ban-ip needs a player's name or an address"},
        {"pardon-ip", "pardon-ip needs a player's name or an address"},
    };
    for (const auto& [action, error] : cases) {
        const auto result = cli_moderate(f.dir.path(), action, {}, f.out, f.clock);
        ASSERT_FALSE(result) << action;
        EXPECT_EQ(result.error().message, error);
    }
    EXPECT_EQ(cli_cmd(f.dir.path(), {}, f.out, f.clock).error().message,
              "cmd needs a console command, for example: velmora-server cmd list");
}

TEST(ServerCommands, cmd_waits_for_the_game_then_sends_the_words_as_one_line) {
    Fixture f;
    FakeControlApi api(f.dir.path());
    // The first status poll finds the game starting, the second finds it running. The command may
    // go out only after the second, which the recorded order below proves.
    routes(api, {{"GET /api/v1/status",
                  {R"({"phase":"starting"})", R"({"phase":"running","engine_pid":4})"}},
                 {"POST /api/v1/command", {R"({"output":["Said hello world",7,""]})"}}});
    const std::vector<std::string> words = {"say", "hello", "world"};
    ASSERT_TRUE(cli_cmd(f.dir.path(), words, f.out, f.clock));
    EXPECT_EQ(calls(api),
              (std::vector<std::string>{"GET /api/v1/status", "GET /api/v1/status",
                                        R"(POST /api/v1/command {"line":"say hello world"})"}));
    // Three output entries give three lines: the text, then an empty line for the number 7, which
    // is not a string, and another for the empty string.
    EXPECT_EQ(f.out.str(), "Said hello world\n\n\n");
}

TEST(ServerCommands, cmd_and_kick_against_a_stopped_game_fail_at_once_with_a_hint) {
    Fixture f;
    FakeControlApi api(f.dir.path());
    // No command or kick endpoint is listed, since the phase alone must settle the outcome.
    routes(api, {{"GET /api/v1/status", {R"({"phase":"stopped"})"}}});
    const std::vector<std::string> words = {"list"};
    EXPECT_EQ(cli_cmd(f.dir.path(), words, f.out, f.clock).error().message,
              "the game is stopped; `velmora-server start` starts it");
    EXPECT_EQ(cli_moderate(f.dir.path(), "kick", words, f.out, f.clock).error().message,
              "the game is stopped; `velmora-server start` starts it");
    // One status request for each of the two commands: neither polls again nor sends its action
    // once the phase is "stopped".
    EXPECT_EQ(api.requests().size(), 2u);
}

TEST(ServerCommands, kick_names_an_address_or_a_player_and_joins_the_reason) {
    // The first word decides the key: a full IPv4 or IPv6 address goes out as "ip", anything else
    // as "name". "10.0.0" has three parts and so counts as a name. The remaining words are joined
    // with spaces, and without them the "reason" key is absent rather than empty.
    const struct {
        std::vector<std::string> words;
        std::string body;
    } cases[] = {
        {{"10.0.0.7", "spamming", "the", "chat"},
         R"({"ip":"10.0.0.7","reason":"spamming the chat"})"},
        {{"::1"}, R"({"ip":"::1"})"},
        {{"Alice"}, R"({"name":"Alice"})"},
        {{"10.0.0"}, R"({"name":"10.0.0"})"},
        {{"Bob", "go"}, R"({"name":"Bob","reason":"go"})"},
    };
    for (const auto& c : cases) {
        // A new folder, API and output for each case keep the last request and the printed text
        // from mixing with those of the case before.
        Fixture f;
        FakeControlApi api(f.dir.path());
        routes(api, {{"GET /api/v1/status", {R"({"phase":"running","engine_pid":4})"}},
                     {"POST /api/v1/players/kick", {R"({"changed":true,"output":["Kicked"]})"}}});
        ASSERT_TRUE(cli_moderate(f.dir.path(), "kick", c.words, f.out, f.clock));
        // The kick is the last request because the status check comes before it.
        EXPECT_EQ(api.requests().back().body, c.body);
        EXPECT_EQ(f.out.str(), "Kicked\n");
    }
}

TEST(ServerCommands, panel_prints_the_link_and_the_port_to_forward) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"url":"http://127.0.0.1:9000/login?code=abc"})",
         "  http://127.0.0.1:9000/login?code=abc\n"
         "From another computer: put a tailnet address in [panel] bind, or forward the port "
         "first:\n  ssh -L 9000:127.0.0.1:9000 <this server>\n"},
        {R"({"url":"http://[::1]:8200"})", "  ssh -L 8200:[::1]:8200 <this server>\n"},
        {R"({"url":"http://panel.example/x"})", "  ssh -L 8130:panel.example <this server>\n"},
        {"{}",
         "Open this link in your browser (it works once, for 10 minutes):\n  \n"
         "From another computer: put a tailnet address in [panel] bind, or forward the port "
         "first:\n  ssh -L 8130:127.0.0.1:8130 <this server>\n"},
    };
    for (const auto& [reply, expected] : cases) {
        Fixture f;
        FakeControlApi api(f.dir.path());
        routes(api, {{"POST /api/v1/panel/login", {reply}}});
        ASSERT_TRUE(cli_panel(f.dir.path(), f.out));
        // Compares the end only, because some cases list just the ssh line and leave out the text
        // before it.
        EXPECT_TRUE(f.out.str().ends_with(expected)) << f.out.str();
    }
}

TEST(ServerCommands, stop_asks_the_server_and_waits_until_its_lock_is_free) {
    Fixture f;
    FakeControlApi api(f.dir.path());
    // The fake holds the folder's lock as a running server would. Letting go of it while the stop
    // request is handled plays the server's exit, which is what the command waits for after the
    // reply.
    routes(api, {{"POST /api/v1/stop", {R"({"ok":true})"}}}, [&](const RecordedRequest& request) {
        if (request.target == "/api/v1/stop") api.release_lock();
    });
    ASSERT_TRUE(cli_stop_restart(f.dir.path(), false, f.out, f.clock));
    EXPECT_EQ(f.out.str(), "Stopped.\n");
    EXPECT_EQ(calls(api), std::vector<std::string>{"POST /api/v1/stop"});
    EXPECT_TRUE(supervisor::InstanceLock::try_acquire(f.dir.path()));
}

TEST(ServerCommands, stop_gives_up_on_a_server_that_keeps_its_lock) {
    Fixture f;
    FakeControlApi api(f.dir.path());
    // No callback this time, so the lock stays taken although the stop request itself succeeds.
    routes(api, {{"POST /api/v1/stop", {R"({"ok":true})"}}});
    const auto result = cli_stop_restart(f.dir.path(), false, f.out, f.clock);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "the server is still stopping");
    // 180 s divided by 200 ms is 900 sleeps. The lower bound leaves room for an extra sleep at the
    // edge.
    EXPECT_GE(f.clock.sleeps(), 900) << "every 200 ms for 180 s";
}

TEST(ServerCommands, restart_waits_for_a_game_other_than_the_old_one) {
    Fixture f;
    FakeControlApi api(f.dir.path());
    // The first reply is read before the restart and gives the old pid, 5. Afterwards the polls
    // see 5 again, then "starting", then 6. Accepting the second reply would report success while
    // the old game is still up, so "running" counts only with a different pid.
    routes(api, {{"GET /api/v1/status",
                  {R"({"phase":"running","engine_pid":5})", R"({"phase":"running","engine_pid":5})",
                   R"({"phase":"starting"})", R"({"phase":"running","engine_pid":6})"}},
                 {"POST /api/v1/restart", {R"({"ok":true})"}}});
    ASSERT_TRUE(cli_stop_restart(f.dir.path(), true, f.out, f.clock));
    EXPECT_EQ(f.out.str(), "Restarting..\nThe game is running again.\n");
    // Index 1, not 0: the old pid has to be read before the restart is requested, or there would
    // be nothing to compare the new one with.
    EXPECT_EQ(calls(api)[1], "POST /api/v1/restart");
}

TEST(ServerCommands, start_resumes_a_stopped_game_and_refuses_a_running_one) {
    Fixture f;
    FakeControlApi api(f.dir.path());
    // "stopped" leads to the start request, "starting" keeps the command polling, and "running"
    // ends it.
    routes(api, {{"GET /api/v1/status",
                  {R"({"phase":"stopped"})", R"({"phase":"starting"})",
                   R"({"phase":"running","engine_pid":8})"}},
                 {"POST /api/v1/start", {R"({"ok":true})"}}});
    ASSERT_TRUE(cli_start(f.dir.path(), f.out, f.clock));
    EXPECT_EQ(f.out.str(), "The server is running.\n");
    EXPECT_EQ(calls(api), (std::vector<std::string>{"GET /api/v1/status", "POST /api/v1/start",
                                                    "GET /api/v1/status", "GET /api/v1/status"}));

    // The status list is used up, so its last body, "running", is served again and the second
    // start is refused.
    const auto again = cli_start(f.dir.path(), f.out, f.clock);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "a server is already running in " + f.dir.path().string());
}

TEST(ServerCommands, start_with_broken_settings_fails_before_touching_anything) {
    Fixture f;
    // The table header is not closed, so the file is not valid TOML.
    velmora::testing::write_file(f.dir / "server.toml", "[world\n");
    std::filesystem::create_directories(f.dir / ".velmora");
    // Plays a file left from an earlier run. It must still be there afterwards, and no logs folder
    // may appear, which shows that the settings are read before the folder is changed.
    velmora::testing::write_file(f.dir / ".velmora" / "api.json", "{}");
    const auto result = cli_start(f.dir.path(), f.out, f.clock);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("server.toml"), std::string::npos) << result.error();
    EXPECT_TRUE(std::filesystem::exists(f.dir / ".velmora" / "api.json"));
    EXPECT_FALSE(std::filesystem::exists(f.dir / "logs"));
    EXPECT_EQ(f.out.str(), "");
}

TEST(ServerCommands, an_ended_background_server_is_named_by_its_exit) {
    EXPECT_EQ(exit_status_text(1, 0), "exit code: 1");
    // The value does not fit a positive int, so the cast makes it -1073741819. The text must show
    // it as unsigned hexadecimal, unlike the small code above, which stays decimal.
    EXPECT_EQ(exit_status_text(static_cast<int>(0xc0000005u), 0), "exit code: 0xc0000005");
    // No exit code means the process was ended by a signal, and the second argument is then the
    // one that is named.
    EXPECT_EQ(exit_status_text(std::nullopt, 9), "signal 9");
}

TEST(ConsolePrompt, answers_fall_back_to_the_default_when_empty_unreadable_or_not_asked) {
    // The capital letter in the hint marks the default. An empty line, the end of input and bytes
    // that are not UTF-8 all give the default, while "Nope" and "  yep " override it despite the
    // capital and the blanks. When not interactive, the waiting "n" is ignored and no question is
    // printed.
    const struct {
        bool interactive;
        std::string input;
        bool fallback;
        bool answer;
        std::string printed;
    } cases[] = {
        {true, "\n", true, true, "Go on? (Y/n): "},
        {true, "Nope\n", true, false, "Go on? (Y/n): "},
        {true, "  yep \n", false, true, "Go on? (y/N): "},
        {true, "", false, false, "Go on? (y/N): "},
        {true, "\xff\xfe\n", true, true, "Go on? (Y/n): "},
        {false, "n\n", true, true, ""},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        std::ostringstream out;
        EXPECT_EQ(prompt_yes_no(in, out, c.interactive, "Go on?", c.fallback), c.answer) << c.input;
        EXPECT_EQ(out.str(), c.printed);
    }
    // The typed text replaces the default shown in brackets, with the blanks around it trimmed and
    // its capital kept.
    std::istringstream in("  Narnia  \n");
    std::ostringstream out;
    EXPECT_EQ(prompt_line(in, out, true, "World", "world"), "Narnia");
    EXPECT_EQ(out.str(), "World [world]: ");
}

}  // namespace
}  // namespace velmora::server::cli
