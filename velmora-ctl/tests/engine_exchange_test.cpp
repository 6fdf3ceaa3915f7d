// velmora-ctl against the test engine, a real process serving the control endpoint: what the
// tool prints, how it exits, and which lines the engine received, for replies as the game
// may send them and for each way the exchange can fail.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ctl_harness.hpp"

namespace velmora::ctl::testing {
namespace {

// Runs the real program against a scripted engine and compares its output, its exit code and the
// request lines the engine logged. Each run gets a fresh folder that holds the scenario, the
// endpoint file and the log, and VELMORA_CONTROL points the tool at that endpoint. A test waits
// for the engine to be ready before it runs the tool, then reads the log. Plain exchanges are rows
// of one table; token, endpoint file, No AI and path rules have tests of their own because they
// need other set-up or looser checks.
const std::string auth_line = std::string("auth ") + test_token;

// One row of the table: what to run, how the engine answers, and what must come of it.
struct ExchangeCase {
    const char* name;
    std::vector<std::string> args;
    std::string scenario;  // the engine's scenario, JSON text
    std::string out;       // stdout exactly
    int exit_code;
    // Empty means that nothing at all may arrive, not even the auth line, as when the tool refuses
    // the arguments before connecting.
    std::vector<std::string> received;  // after the auth line
};

// GoogleTest finds this by argument lookup and prints the row's name in failure messages instead
// of the raw bytes of the struct.
void PrintTo(const ExchangeCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds the exact output for a reply that does not parse: compact JSON, members in sorted order,
// then a line feed. The reply is given without its own line ending, so a blank reply is expected
// as an empty string.
std::string not_json(const char* reply) {
    return nlohmann::json{{"error", "the game sent a reply that is not JSON"}, {"reply", reply}}
               .dump() +
           "\n";
}

// The scenario is the test engine's JSON: "replies" maps a request line to the JSON reply,
// "raw_replies" to the bytes sent (null: never answered).
std::vector<ExchangeCase> exchange_cases() {
    // The rows pin the exit codes: 0 for a reply, 1 for an error member or a reply that is not
    // JSON, 2 for wrong usage, 3 for a failed connection and 5 for an API line the game does not
    // speak. The bytes matter too: "42" followed by a close is a full reply, while a close before
    // any byte is a connection failure.
    return {
        {"members_print_in_byte_order",
         {"state"},
         R"j({"replies": {"state": {"zeta": 1, "Alpha": {"b": 2, "a": 1}, "mid": "x"}}})j",
         "{\"Alpha\":{\"a\":1,\"b\":2},\"mid\":\"x\",\"zeta\":1}\n",
         0,
         {"state"}},
        {"pretty_form_indents_by_two",
         {"--pretty", "state"},
         R"j({"replies": {"state": {"b": [1, 2], "a": {}}}})j",
         "{\n  \"a\": {},\n  \"b\": [\n    1,\n    2\n  ]\n}\n",
         0,
         {"state"}},
        {"error_member_is_the_games_error",
         {"break", "1", "2", "3"},
         R"j({"replies": {"break 1 2 3": {"error": "too far", "distance": 9}}})j",
         "{\"distance\":9,\"error\":\"too far\"}\n",
         1,
         {"break 1 2 3"}},
        {"null_error_is_still_an_error",
         {"save"},
         R"j({"replies": {"save": {"error": null}}})j",
         "{\"error\":null}\n",
         1,
         {"save"}},
        {"carriage_return_before_the_line_feed",
         {"save"},
         R"j({"raw_replies": {"save": "{\"ok\": true}\r\n"}})j",
         "{\"ok\":true}\n",
         0,
         {"save"}},
        {"blank_reply_is_not_json",
         {"save"},
         R"j({"raw_replies": {"save": "\n"}})j",
         not_json(""),
         1,
         {"save"}},
        {"white_space_before_the_value",
         {"save"},
         R"j({"raw_replies": {"save": "   [1, 2]\n"}})j",
         "[1,2]\n",
         0,
         {"save"}},
        {"two_values_are_not_json",
         {"save"},
         R"j({"raw_replies": {"save": "{} {}\n"}})j",
         not_json("{} {}"),
         1,
         {"save"}},
        {"reply_without_line_feed_then_close",
         {"save"},
         R"j({"raw_replies": {"save": "42"}})j",
         "42\n",
         0,
         {"save"}},
        {"string_reply",
         {"save"},
         R"j({"raw_replies": {"save": "\"done\"\n"}})j",
         "\"done\"\n",
         0,
         {"save"}},
        {"closed_before_any_byte",
         {"save"},
         R"j({"raw_replies": {"save": ""}})j",
         "{\"error\":\"the game closed the connection\",\"kind\":\"connection\"}\n",
         3,
         {"save"}},
        {"silent_game_times_out",
         {"--timeout", "0.2", "save"},
         R"j({"raw_replies": {"save": null}})j",
         "{\"error\":\"timed out waiting for the game's reply "
         "(--timeout)\",\"kind\":\"connection\"}\n",
         3,
         {"save"}},
        {"alias_sends_its_wire_words",
         {"look-at-block", "1", "2", "3", "up"},
         R"j({"replies": {"look-at block 1 2 3 up": {"ok": true}}})j",
         "{\"ok\":true}\n",
         0,
         {"look-at block 1 2 3 up"}},
        {"unknown_word_goes_to_the_game_as_typed",
         {"test-hook", "a", "b"},
         R"j({"replies": {"test-hook a b": {"hooked": true}}})j",
         "{\"hooked\":true}\n",
         0,
         {"test-hook a b"}},
        {"option_without_value_is_the_command_word",
         {"--socket"},
         "{}",
         "{\"error\":\"unknown request: --socket\"}\n",
         1,
         {"--socket"}},
        {"pretty_after_the_command_word_belongs_to_it",
         {"stats", "--pretty"},
         R"j({"replies": {"stats --pretty": {"ok": true}}})j",
         "{\"ok\":true}\n",
         0,
         {"stats --pretty"}},
        {"help_game_asks_the_game",
         {"help", "--game", "extra"},
         R"j({"replies": {"help": {"commands": ["status"]}}})j",
         "{\"commands\":[\"status\"]}\n",
         0,
         {"help"}},
        {"hold_presses_waits_and_releases",
         {"hold", "w", "0.01"},
         R"j({"replies": {"key w down": {"down": true}, "key w up": {"up": true}}})j",
         "{\"up\":true}\n",
         0,
         {"key w down", "key w up"}},
        {"hold_stops_when_the_press_fails",
         {"hold", "w", "0.01"},
         R"j({"replies": {"key w down": {"error": "no such key"}}})j",
         "{\"error\":\"no such key\"}\n",
         1,
         {"key w down"}},
        {"api_line_matching_the_hello",
         {"--api", "0.1", "status"},
         R"j({"replies": {"status": {"screen": "title"}}})j",
         "{\"screen\":\"title\"}\n",
         0,
         {"hello", "status"}},
        {"api_line_the_game_does_not_speak",
         {"--api", "0.2", "status"},
         "{}",
         "{\"error\":\"velmora-ctl --api 0.2: the game speaks control protocol 0.1.3, not the 0.2 "
         "line; use a velmora-ctl built for it "
         "(docs/api/agent-control.md)\",\"kind\":\"api\",\"wanted\":\"0.2\"}\n",
         5,
         {"hello"}},
        {"api_line_with_four_parts",
         {"--api", "0.1.3.4", "status"},
         "{}",
         "{\"error\":\"--api takes a protocol line such as 0.1\",\"kind\":\"usage\"}\n",
         2,
         {}},
        {"hello_answered_with_an_error",
         {"--api", "0.1", "status"},
         R"j({"replies": {"hello": {"error": "unknown request: hello"}}})j",
         "{\"error\":\"velmora-ctl --api 0.1: the game does not report a control protocol (it "
         "predates hello); update the game or drop --api\",\"kind\":\"api\",\"wanted\":\"0.1\"}\n",
         5,
         {"hello"}},
        {"line_feed_in_a_word_never_reaches_the_game",
         {"chat", "hi\nworld-delete x --confirm"},
         "{}",
         "{\"error\":\"a word of the command holds the control character U+000A; one command is "
         "one request line\",\"kind\":\"usage\"}\n",
         2,
         {}},
    };
}

// Carries no state of its own; engine and folder are made inside the test body, so rows cannot
// affect each other.
class Exchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(Exchange, prints_exits_and_sends) {
    const auto& c = GetParam();
    velmora::testing::TempDir dir;
    ScriptedEngine engine(dir.path(), nlohmann::json::parse(c.scenario));
    // The tool would find no endpoint file if it ran earlier. The assertion leaves the test at
    // once, since the later checks mean nothing without an engine.
    ASSERT_TRUE(engine.ready());
    // VELMORA_HOME points into the temporary folder, which keeps the settings of the person
    // running the tests out of the result.
    const auto run = run_ctl(c.args, dir.path(),
                             {{"VELMORA_CONTROL", engine.endpoint().string()},
                              {"VELMORA_HOME", (dir / "home").string()}});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exit_code, c.exit_code);
    std::vector<std::string> expected;
    // A single auth line is expected however many requests follow: the hold row wants auth, "key w
    // down" and "key w up", so both steps must share one authenticated connection.
    if (!c.received.empty()) expected.push_back(auth_line);
    expected.insert(expected.end(), c.received.begin(), c.received.end());
    // Compares the whole log, so an extra, repeated or reordered request fails as surely as a
    // missing one.
    EXPECT_EQ(engine.received(), expected);
}

// The row name becomes the end of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Ctl, Exchange, ::testing::ValuesIn(exchange_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// jq is an independent JSON printer: its sorted compact form of what the game sent must be
// exactly what the tool prints.
TEST(Exchange, output_equals_jq_sorted_compact_form_of_the_reply) {
    // A missing jq skips the test on a developer's machine but fails it where CI is set, so the
    // comparison cannot silently drop out there.
    if (!velmora::testing::have_program("jq")) {
        if (std::getenv("CI") != nullptr) FAIL() << "jq is missing";
        GTEST_SKIP() << "jq is missing";
    }
    // Chosen for places where printers differ: upper case and non-ASCII keys in the sort order,
    // escapes, an integer beyond 32 bits, small fractions, and objects nested inside arrays.
    const std::vector<std::string> replies{
        R"j({"screen":"playing","player":{"position":[1.5,64,-3.25],"health":20,"on_ground":true},"keys":[],"target":null,"fps":59.75,"Z":"upper","é":"é","esc":"a\"b\\c\u0001"})j",
        R"j([3,{"b":2,"a":1},"x",false,null,0.1,-7])j",
        R"j({"nested":{"z":{"y":{"x":[{"d":1,"c":2}]}}},"big":123456789012,"tiny":0.000125})j",
    };
    for (const auto& reply : replies) {
        velmora::testing::TempDir dir;
        // Sent as raw bytes so that the tool and jq read the same text. The line feed is added
        // here because it ends the reply on the wire.
        ScriptedEngine engine(dir.path(), {{"raw_replies", {{"state", reply + "\n"}}}});
        ASSERT_TRUE(engine.ready());
        const auto run = run_ctl({"state"}, dir.path(),
                                 {{"VELMORA_CONTROL", engine.endpoint().string()},
                                  {"VELMORA_HOME", (dir / "home").string()}});
        // -S sorts the keys and -c prints on one line, which is the tool's default form; the reply
        // goes to jq as its input.
        const auto jq = velmora::testing::run_process({"jq", "-S", "-c", "."}, reply);
        ASSERT_EQ(jq.exit_code, 0) << jq.err;
        // jq ends its output with a line feed, so this covers the tool's final line feed as well.
        EXPECT_EQ(run.out, jq.out) << reply;
        EXPECT_EQ(run.exit_code, 0);
    }
}

// The token's answer must parse as an object whose "ok" is true; a refusal that merely
// mentions "ok" does not let the tool in, and no request is sent after it.
TEST(Exchange, only_an_answer_with_ok_true_authenticates) {
    // Each pair holds the engine's auth setting and the answer text that the tool must quote. The
    // string "true" and an array holding true are there to catch a check looser than a real
    // boolean member.
    const std::vector<std::pair<std::string, std::string>> refusals{
        {"refused", R"j({"ok":false,"error":"refused"})j"},
        {"ok_string", R"j({"ok":"true"})j"},
        {"array", "[true]"},
        {"not_json", "welcome"},
    };
    for (const auto& [auth, shown] : refusals) {
        velmora::testing::TempDir dir;
        ScriptedEngine engine(dir.path(), {{"auth", auth}});
        ASSERT_TRUE(engine.ready());
        const auto run = run_ctl({"status"}, dir.path(),
                                 {{"VELMORA_CONTROL", engine.endpoint().string()},
                                  {"VELMORA_HOME", (dir / "home").string()}});
        // Parsed instead of compared whole, because the message has more text around the part that
        // matters. Output that is not JSON throws here and fails the test.
        const auto reply = nlohmann::json::parse(run.out);
        EXPECT_EQ(run.exit_code, 3) << auth;
        EXPECT_EQ(reply["kind"], "connection");
        // Searching for the refusal text together with the answer proves that the tool shows what
        // the game actually said.
        EXPECT_NE(reply["error"].get<std::string>().find("the game refused the token: " + shown),
                  std::string::npos)
            << reply.dump();
        // The log stops at the auth line, so "status" was not sent after the refusal.
        EXPECT_EQ(engine.received(), std::vector<std::string>{auth_line}) << auth;
    }
}

// A listener that takes the connection and never answers the token cannot hold the tool.
TEST(Exchange, token_exchange_has_a_time_out) {
    velmora::testing::TempDir dir;
    ScriptedEngine engine(dir.path(), {{"auth", "silent"}});
    ASSERT_TRUE(engine.ready());
    // The short --timeout must cover the token exchange as well as the wait for a reply; without a
    // limit there, this run would never return.
    const auto run = run_ctl({"--timeout", "0.2", "status"}, dir.path(),
                             {{"VELMORA_CONTROL", engine.endpoint().string()},
                              {"VELMORA_HOME", (dir / "home").string()}});
    EXPECT_EQ(run.exit_code, 3);
    // This wording differs from the time-out of a normal reply, so the check also tells which of
    // the two waits ran out.
    EXPECT_NE(run.out.find("(the game did not answer the token in time)"), std::string::npos)
        << run.out;
}

TEST(Exchange, broken_endpoint_files_are_not_endpoint_files) {
    // Each variant makes the engine write an endpoint file that is wrong in one way, such as a
    // port above 65535 or a token that is a number.
    for (const char* variant :
         {"port_70000", "negative_port", "fraction", "numeric_token", "not_json"}) {
        velmora::testing::TempDir dir;
        ScriptedEngine engine(dir.path(), {{"endpoint", variant}});
        // Waits only for the file to exist, so it succeeds for these broken files too.
        ASSERT_TRUE(engine.ready());
        const auto run = run_ctl({"status"}, dir.path(),
                                 {{"VELMORA_CONTROL", engine.endpoint().string()},
                                  {"VELMORA_HOME", (dir / "home").string()}});
        EXPECT_EQ(run.exit_code, 3) << variant;
        EXPECT_NE(run.out.find("(not a control endpoint file)"), std::string::npos) << run.out;
        // An empty log shows that the tool gave up on the file before sending a token.
        EXPECT_TRUE(engine.received().empty()) << variant;
    }
}

// Another user's listener must not be able to answer for the game: an endpoint file that
// others may write is refused before its token is sent anywhere.
TEST(Exchange, endpoint_file_writable_by_others_is_refused) {
    velmora::testing::TempDir dir;
    ScriptedEngine engine(dir.path(), nlohmann::json::object());
    ASSERT_TRUE(engine.ready());
    // Done after ready(), since the file must exist by then; the add option keeps the permissions
    // it already has.
    fs::permissions(engine.endpoint(), fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::add);
    const auto run = run_ctl({"status"}, dir.path(),
                             {{"VELMORA_CONTROL", engine.endpoint().string()},
                              {"VELMORA_HOME", (dir / "home").string()}});
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_NE(run.out.find("can be written by other users"), std::string::npos) << run.out;
    // The exit code alone could come from a failed connection; the empty log shows that the token
    // stayed with the tool.
    EXPECT_TRUE(engine.received().empty());
}

TEST(Exchange, empty_endpoint_variable_names_the_empty_path) {
    velmora::testing::TempDir dir;
    // No engine is started, as the run is expected to fail while connecting.
    const auto run = run_ctl({"status"}, dir.path(),
                             {{"VELMORA_CONTROL", ""}, {"VELMORA_HOME", (dir / "home").string()}});
    EXPECT_EQ(run.exit_code, 3);
    // Only the opening is compared, which leaves the reason inside the parentheses open.
    EXPECT_TRUE(run.out.starts_with(R"j({"error":"cannot connect to  ()j")) << run.out;
}

// No AI is checked before anything is sent; a file that exists but cannot be read counts as
// No AI on, so the player's choice is not lost to a read error.
TEST(Exchange, no_ai_refuses_before_sending) {
    struct Extras {
        const char* name;
        // A folder can be found but not read as a text file, which gives a read error that does
        // not depend on the rights of the user running the test.
        std::optional<std::string> text;  // none: a folder in the file's place
        int exit_code;
    };
    // Blanks around key and value and a carriage return are ignored, and a later line overrides an
    // earlier one. The value is case-sensitive and the separator must be a colon, so "TRUE" and
    // "noAi = true" leave the tool working. Bytes that are not UTF-8 count as No AI on, even
    // though the readable line says false.
    const std::vector<Extras> cases{
        {"on", " noAi :  true \r\nother: 1\n", 4},
        {"later_line_wins_over_false", "noAi: false\nnoAi: true", 4},
        {"capital_value", "noAi: TRUE\n", 0},
        {"equals_sign", "noAi = true\n", 0},
        {"unreadable", std::nullopt, 4},
        {"not_utf8", "noAi: false\n\xff\n", 4},
    };
    for (const auto& c : cases) {
        velmora::testing::TempDir dir;
        ScriptedEngine engine(dir.path(), nlohmann::json::object());
        ASSERT_TRUE(engine.ready());
        // The engine does not create the home folder, and the file or folder below needs it.
        fs::create_directories(dir / "home");
        if (c.text)
            velmora::testing::write_file(dir / "home" / "velmora-extras.txt", *c.text);
        else
            fs::create_directories(dir / "home" / "velmora-extras.txt");
        const auto run = run_ctl({"status"}, dir.path(),
                                 {{"VELMORA_CONTROL", engine.endpoint().string()},
                                  {"VELMORA_HOME", (dir / "home").string()}});
        EXPECT_EQ(run.exit_code, c.exit_code) << c.name;
        // The rows with exit code 0 check no output; reaching the game without an error is all
        // they have to show.
        if (c.exit_code == 4) {
            EXPECT_EQ(
                run.out,
                R"j({"error":"AI features are off: turn off No AI in the launcher's settings","kind":"denied"})j"
                "\n")
                << c.name;
            // Even the auth line must be missing, which proves that the refusal comes before the
            // connection.
            EXPECT_TRUE(engine.received().empty()) << c.name;
        }
    }
}

// Paths the game writes are made absolute against the tool's folder, since the game runs
// in another one.
TEST(Exchange, screenshot_path_is_made_absolute) {
    velmora::testing::TempDir dir;
    // The replies are left empty because only the request lines matter here, and for the same
    // reason the results of the three runs are discarded.
    ScriptedEngine engine(dir.path(), {{"replies", nlohmann::json::object()}});
    ASSERT_TRUE(engine.ready());
    // run_ctl starts the tool in this folder, so the relative "shot.png" must resolve to this
    // path.
    const auto shot = (dir / "shot.png").string();
    (void)run_ctl({"screenshot", "shot.png"}, dir.path(),
                  {{"VELMORA_CONTROL", engine.endpoint().string()},
                   {"VELMORA_HOME", (dir / "home").string()}});
    (void)run_ctl({"repro-export", "rec1", "mybundle"}, dir.path(),
                  {{"VELMORA_CONTROL", engine.endpoint().string()},
                   {"VELMORA_HOME", (dir / "home").string()}});
    (void)run_ctl({"repro-export", "rec1", "out.zip"}, dir.path(),
                  {{"VELMORA_CONTROL", engine.endpoint().string()},
                   {"VELMORA_HOME", (dir / "home").string()}});
    const auto received = engine.received();
    // Three runs log an auth line and a request each, which puts the requests at 1, 3 and 5. The
    // size is asserted first so that those indexes exist.
    ASSERT_EQ(received.size(), 6u);
    EXPECT_EQ(received[1], "screenshot " + shot);
    // Without a slash or a .zip ending the word is a name, so it must arrive unchanged.
    EXPECT_EQ(received[3], "repro-export rec1 mybundle");
    EXPECT_EQ(received[5], "repro-export rec1 " + (dir / "out.zip").string());
}

}  // namespace
}  // namespace velmora::ctl::testing
