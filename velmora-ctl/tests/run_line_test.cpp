// Command lines refused before anything reaches the game, the number forms the tool reads
// and writes, and the game home's readers.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ctl_harness.hpp"
#include "velmora/ctl/game_home.hpp"
#include "velmora/ctl/json_text.hpp"
#include "velmora/ctl/run_line.hpp"
#include "velmora/ctl/wait_time.hpp"

namespace velmora::ctl::testing {
namespace {

// Checks the tool from two sides: run_ctl takes a whole command line and yields an exit code and
// output, while run_line and the number, JSON, waiting-time and game home helpers are called
// directly. The command lines run with a control file that no test creates, so connecting fails.
// Exit code 2 therefore marks a line refused by its wording, and 3 one that passed those checks
// and went on to connect.
struct Refused {
    std::vector<std::string> args;
    std::string error;
};

// No game listens: each of these fails (or, for sleep, succeeds) without connecting.
TEST(RunLine, lines_refused_before_anything_is_sent) {
    // For hunt and collect a wrong word count, a word that is no number and an out-of-range radius
    // share one usage text. For hold, a missing word gives the usage alone, while a SECONDS that
    // does not parse is named in front of it.
    const std::vector<Refused> cases{
        {{"hunt", "x"}, "usage: velmora-ctl hunt ID [--timeout S]"},
        {{"hunt", "42", "5"}, "usage: velmora-ctl hunt ID [--timeout S]"},
        {{"hunt", "42", "--timeout", "soon"}, "usage: velmora-ctl hunt ID [--timeout S]"},
        {{"collect", "0"}, "usage: velmora-ctl collect [RADIUS]"},
        {{"collect", "-2"}, "usage: velmora-ctl collect [RADIUS]"},
        {{"collect", "nan"}, "usage: velmora-ctl collect [RADIUS]"},
        {{"interact-entity", "7", "8"}, "usage: velmora-ctl interact-entity ID"},
        {{"hold", "w"}, "usage: velmora-ctl hold KEY SECONDS"},
        {{"hold", "w", "x"}, "SECONDS must be a number; usage: velmora-ctl hold KEY SECONDS"},
        {{"sleep"}, "missing SECONDS; usage: velmora-ctl sleep SECONDS"},
        {{"sleep", "soon"}, "SECONDS must be a number; usage: velmora-ctl sleep SECONDS"},
        {{"wait-ready", "soon"},
         "SECONDS must be a number; usage: velmora-ctl wait-ready [SECONDS]"},
        {{"chat", "say", "-h"}, "use velmora-ctl COMMAND --help outside scripts"},
        {{"chat", "tab\there"},
         "a word of the command holds the control character U+0009; one command is one request "
         "line"},
        {{"chat", "\xff"}, "a word of the command is not valid UTF-8"},
        {{"launch", "--game"}, "--game needs a value"},
    };
    velmora::testing::TempDir dir;
    // Both paths lie in the temporary directory, which keeps a game home or running game on the
    // test machine out of the result.
    const std::map<std::string, std::string> env{{"VELMORA_HOME", (dir / "home").string()},
                                                 {"VELMORA_CONTROL", (dir / "none.json").string()}};
    for (const auto& c : cases) {
        const auto run = run_ctl(c.args, dir.path(), env);
        EXPECT_EQ(run.exit_code, 2) << c.error;
        // nlohmann::json keeps object keys sorted, so dump() puts error before kind; the tool's
        // bytes must match that order and end in one newline.
        EXPECT_EQ(run.out, nlohmann::json({{"error", c.error}, {"kind", "usage"}}).dump() + "\n");
    }
    // Unlike "soon" above, these all parse as numbers, so sleep accepts them, even the negative
    // one and NaN.
    for (const auto& seconds : {"-3", "0", "nan", "0.01"}) {
        const auto run = run_ctl({"sleep", seconds}, dir.path(), env);
        EXPECT_EQ(run.exit_code, 0) << seconds;
        EXPECT_EQ(run.out, "{\"ok\":true}\n");
    }
}

// Lines of a script or a tool call go through run_line itself: the commands only the
// program's own command line runs are refused there.
TEST(RunLine, script_and_mcp_run_only_from_the_command_line) {
    velmora::testing::TempDir dir;
    ControlSession session;
    session.endpoint = dir / "none.json";
    session.game_home = dir / "home";
    for (const std::string word : {"script", "mcp"}) {
        const std::vector<std::string> words{word, "x"};
        const auto outcome = run_line(session, words);
        // Ends the test here if the line was accepted, since error() may be read only from a
        // failed outcome.
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().exit_code, 2);
        EXPECT_EQ(outcome.error().reply["error"],
                  word + " runs only as velmora-ctl " + word + ", not inside a script");
    }
    // An empty word list has no command word to look at and gets its own message.
    EXPECT_EQ(run_line(session, {}).error().reply["error"], "no command; try velmora-ctl help");
}

TEST(RunLine, option_errors_print_compact_whatever_the_form) {
    velmora::testing::TempDir dir;
    const std::map<std::string, std::string> env{{"VELMORA_HOME", (dir / "home").string()},
                                                 {"VELMORA_CONTROL", (dir / "none.json").string()}};
    const auto timeout = run_ctl({"--pretty", "--timeout", "soon", "status"}, dir.path(), env);
    EXPECT_EQ(timeout.exit_code, 2);
    EXPECT_EQ(timeout.out, "{\"error\":\"--timeout takes seconds\",\"kind\":\"usage\"}\n");
    // Refused are an empty text, a trailing or leading dot, a letter and a fourth part; the
    // accepted lines further down have one to three dot-separated numbers.
    for (const auto& line : {"", "0.", "a", "1.2.3.4", ".1"}) {
        const auto run = run_ctl({"--pretty", "--api", line, "status"}, dir.path(), env);
        EXPECT_EQ(run.exit_code, 2) << line;
        EXPECT_EQ(run.out,
                  "{\"error\":\"--api takes a protocol line such as 0.1\",\"kind\":\"usage\"}\n");
    }
    // Accepted lines go on to connect, which fails here with exit 3.
    for (const auto& line : {"0", "0.1", "10.20.30"}) {
        EXPECT_EQ(run_ctl({"--api", line, "status"}, dir.path(), env).exit_code, 3) << line;
    }
    // Each of these parses as seconds, so --timeout lets it through and the failure comes from
    // connecting: exit 3, not the 2 that "soon" gets.
    for (const auto& seconds : {"0", "inf", "1e300", "nan", "-5"})
        EXPECT_EQ(run_ctl({"--timeout", seconds, "status"}, dir.path(), env).exit_code, 3)
            << seconds;
}

TEST(RunLine, numbers_print_shortest_and_without_exponent) {
    // The edges are 1e21 and 1.5e-7, which are written out in full, 20.0, which loses its
    // fraction, and negative zero, which keeps its sign. 5e-324 is the smallest positive double:
    // its one digit comes after 323 zeros.
    const std::vector<std::pair<double, std::string>> cases{
        {120, "120"},
        {2.5, "2.5"},
        {-0.25, "-0.25"},
        {0.1, "0.1"},
        {1e21, "1000000000000000000000"},
        {1.5e-7, "0.00000015"},
        {20.0, "20"},
        {123456.789, "123456.789"},
        {-0.0, "-0"},
        {5e-324, std::string("0.") + std::string(323, '0') + "5"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(number_text(value), text) << value;
    // JSON has no way to write infinity, so null takes its place.
    EXPECT_EQ(number_text(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(write_json(nlohmann::json::parse(R"({"b":[1.0,2.5e3],"a":"é\u0000"})"), false),
              "{\"a\":\"é\\u0000\",\"b\":[1,2500]}");
}

TEST(RunLine, replies_nested_too_deep_are_refused_before_parsing) {
    // 512 levels is the deepest nesting accepted. The text with 513 is well-formed JSON too, so
    // only its depth can be what refuses it.
    EXPECT_TRUE(parse_json(std::string(512, '[') + std::string(512, ']')));
    EXPECT_FALSE(parse_json(std::string(513, '[') + std::string(513, ']')));
    EXPECT_TRUE(parse_json("\"" + std::string(2000, '[') + "\""));  // brackets inside a string
    // One text holds one value: a second object after the first is an error, as is the byte FF,
    // which never occurs in UTF-8.
    EXPECT_FALSE(parse_json("{} {}"));
    EXPECT_FALSE(parse_json("\"\xff\""));
}

TEST(RunLine, seconds_become_waits_that_saturate) {
    using std::chrono::nanoseconds;
    EXPECT_EQ(wait_duration(-3), nanoseconds(0));
    EXPECT_EQ(wait_duration(std::nan("")), nanoseconds(0));
    EXPECT_EQ(wait_duration(0.5), nanoseconds(500'000'000));
    // Too many seconds for a nanosecond count give no value instead of an overflowed one; negative
    // numbers and NaN above become a wait of zero.
    EXPECT_EQ(wait_duration(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(wait_duration(1e300), std::nullopt);
    // Milliseconds round up and are at least 1: 0.0015 s is 1.5 ms and becomes 2. The largest
    // result is 4294967295, the top of 32 bits; one millisecond more gives no value.
    EXPECT_EQ(receive_timeout_ms(0), 1u);
    EXPECT_EQ(receive_timeout_ms(0.0015), 2u);
    EXPECT_EQ(receive_timeout_ms(2), 2000u);
    EXPECT_EQ(receive_timeout_ms(4294967.295), 4294967295u);
    EXPECT_EQ(receive_timeout_ms(4294967.296), std::nullopt);
    EXPECT_EQ(receive_timeout_ms(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(parse_seconds("2.5"), 2.5);
    EXPECT_EQ(parse_seconds("+1e3"), 1000);
    EXPECT_EQ(parse_seconds("-inf"), -std::numeric_limits<double>::infinity());
    // NaN is unequal even to itself, so it needs isnan where the other values are compared
    // directly.
    EXPECT_TRUE(std::isnan(*parse_seconds("NaN")));
    // The whole text must be a plain decimal number. strtod would take the leading space, the
    // hexadecimal form and nan(1), and would stop quietly before a trailing space or unit.
    for (const char* bad : {"", "+", "--1", "1 ", " 1", "0x10", "nan(1)", "1s"})
        EXPECT_EQ(parse_seconds(bad), std::nullopt) << bad;
}

TEST(RunLine, newest_crash_report_goes_by_name) {
    velmora::testing::TempDir dir;
    // A missing crash-reports folder means no report, not an error.
    EXPECT_EQ(newest_crash_report(dir.path()), std::nullopt);
    const auto reports = dir / "crash-reports";
    fs::create_directories(reports);
    // Each name misses one condition: no .txt ending, a capital C, no crash- at the start.
    for (const char* name : {"crash-log", "Crash-x.txt", "notes.txt"})
        velmora::testing::write_file(reports / name, "");
    EXPECT_EQ(newest_crash_report(dir.path()), std::nullopt);
    velmora::testing::write_file(reports / "crash-2024-01-02_10.00.00-client.txt", "");
    velmora::testing::write_file(reports / "crash-2024-01-03_09.00.00-client.txt", "");
    // The dates in the names sort as text, so 2024-01-03 wins although its time of day is the
    // earlier one.
    EXPECT_EQ(newest_crash_report(dir.path()), reports / "crash-2024-01-03_09.00.00-client.txt");
    fs::create_directories(reports / "crash-old.txt");  // a folder counts by its name
    fs::create_directories(reports / "crash-z.txt");
    EXPECT_EQ(newest_crash_report(dir.path()), reports / "crash-z.txt");
}

TEST(RunLine, game_home_from_the_environment) {
    ::setenv("VELMORA_HOME", "/srv/game-home", 1);
    EXPECT_EQ(game_home(), fs::path("/srv/game-home"));
    ::setenv("VELMORA_HOME", "", 1);
    ::setenv("HOME", "/home/player", 1);
    // An empty VELMORA_HOME counts as not set, so the game home falls back to the velmora folder
    // under the data directory, here derived from HOME.
    EXPECT_EQ(data_dir(), fs::path("/home/player/.local/share"));
    EXPECT_EQ(game_home(), fs::path("/home/player/.local/share/velmora"));
    ::unsetenv("VELMORA_HOME");
}

}  // namespace
}  // namespace velmora::ctl::testing
