// report and logs: their words, and what they print against a real `velmora-server run` with
// the test engine, or from the folder's files when no server runs.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "log_tail.hpp"
#include "logs_command.hpp"
#include "report_command.hpp"
#include "running_server.hpp"
#include "server_folder.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::cli {
namespace {

namespace fs = std::filesystem;

// Both report tests fill their captures with this one sample, the capture present from the start
// as well as the one a console command makes.
const nlohmann::json one_sample = {
    {"tps", 19.5},   {"mspt_avg", 12.0}, {"mspt_max", 40.0}, {"cpu_process_cores", 1.5},
    {"rss_mb", 900}, {"players", 2},     {"chunks", 400},    {"entities", 50}};

// A row runs through parse_report_args and, when it parses, on through report_console_command, so
// the two are checked as a pair. A row with nullopt must be refused, and all refusals share one
// usage text whatever was wrong with the words.
TEST(ReportCommand, words_make_the_console_command_or_the_usage) {
    const std::string usage =
        "report takes the seconds to record, 1 to 600 (60 by default), and --no-samples";
    // The seconds move to the front and lose a plus sign, while the options keep their typed order
    // and their repeats: `--no-samples +600 --no-samples` becomes `velmora-report 600 --no-samples
    // --no-samples`. 0 and 601 lie just outside the range, a second number is refused, and the
    // long row of nines does not fit in 64 bits.
    const std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>> cases = {
        {{}, "velmora-report 60"},
        {{"30", "--profile", "--no-samples"}, "velmora-report 30 --profile --no-samples"},
        {{"--no-samples", "+600", "--no-samples"}, "velmora-report 600 --no-samples --no-samples"},
        {{"1"}, "velmora-report 1"},
        {{"0"}, std::nullopt},
        {{"601"}, std::nullopt},
        {{"10", "20"}, std::nullopt},
        {{"--samples"}, std::nullopt},
        {{""}, std::nullopt},
        {{"+"}, std::nullopt},
        {{"-"}, std::nullopt},
        {{"-5"}, std::nullopt},
        {{"99999999999999999999"}, std::nullopt},
    };
    for (const auto& [words, want] : cases) {
        const auto parsed = parse_report_args(words);
        const std::string shown = words.empty() ? "(none)" : words[0];
        // This must stop the test on a mismatch, because the branches below read *want or
        // parsed.error() on the strength of it.
        ASSERT_EQ(parsed.has_value(), want.has_value()) << shown;
        if (parsed)
            EXPECT_EQ(report_console_command(*parsed), *want) << shown;
        else
            EXPECT_EQ(parsed.error().message, usage) << shown;
    }
}

TEST(ReportCommand, records_a_new_capture_and_passes_over_one_already_there) {
    testing::TempDir dir;
    supervisor::make_server_folder(dir.path());
    const std::string fresh = "profile-20260102-030405Z.vmperf";
    // The key under console_captures is the console command that `report 1 --no-samples` turns
    // into, so the new capture comes from that command and is not there beforehand.
    supervisor::RunningServer running(
        dir.path(), {{"capture", {{"samples", {one_sample}}}},
                     {"console_captures",
                      {{"velmora-report 1 --no-samples",
                        {{"name", fresh}, {"ticks", 20}, {"samples", {one_sample}}}}}}});
    ASSERT_TRUE(running.process);
    // An older capture has to be in the folder already, or the run would not show that report
    // tells the new file from the old one.
    ASSERT_TRUE(fs::exists(dir / "reports" / "profile-20251107-143844Z.vmperf"));

    const auto reported = supervisor::run_server(dir.path(), {"report", "1", "--no-samples"});
    ASSERT_EQ(reported.exit_code, 0) << reported.err;
    const auto expected_start = "Ran velmora-report 1 --no-samples\nRecording for 1 s...\n";
    EXPECT_TRUE(reported.out.starts_with(expected_start)) << reported.out;
    // The line names the full path of the new capture, so a report that settled for the older file
    // fails here.
    const std::string saved =
        "Saved " + (dir / "reports" / fresh).string() + " (the file stays on your computer)\n";
    EXPECT_TRUE(reported.out.ends_with(saved)) << reported.out;
    // The summary of the new file comes between, line by line.
    const auto summary = reported.out.substr(
        std::string_view(expected_start).size(),
        reported.out.size() - std::string_view(expected_start).size() - saved.size());
    EXPECT_FALSE(summary.empty());
    // A placeholder in place of the summary would also be non-empty, so it is ruled out
    // separately.
    EXPECT_EQ(summary.find("(no summary"), std::string::npos) << summary;
}

TEST(ReportCommand, a_game_that_writes_no_capture_fails_after_the_recording_and_a_minute) {
    testing::TempDir dir;
    supervisor::make_server_folder(dir.path());
    // The capture written at start is complete, yet not the one asked for.
    supervisor::RunningServer running(dir.path(), {{"capture", {{"samples", {one_sample}}}}});
    ASSERT_TRUE(running.process);
    // The command is called in this process so that it can be given a clock that moves on by
    // itself. A child process would run on real time and the test would take over a minute.
    testing::ManualClock clock(testing::ManualClock::Mode::auto_advance);
    std::ostringstream out;
    const std::vector<std::string> words{"5"};
    const auto failed = cli_report(dir.path(), words, out, clock);
    ASSERT_FALSE(failed);
    // 65 is the 5 seconds asked for plus the minute of grace; a 60 second recording would give up
    // after 120.
    EXPECT_EQ(failed.error().message,
              "no capture in " + (dir / "reports").string() +
                  " after 65 s: is the game on a release with `velmora-report`?");
    // The progress lines are out before the failure, which comes back as the error value and is
    // not written to the stream.
    EXPECT_EQ(out.str(), "Ran velmora-report 5\nRecording for 5 s...\n");

    // With the server gone the same command fails for another reason: it finds no server to ask
    // and says so on stderr.
    running.stop();
    const auto stopped = supervisor::run_server(dir.path(), {"report"});
    EXPECT_EQ(stopped.exit_code, 1);
    EXPECT_EQ(stopped.err, "velmora-server: no server is running in " + dir.path().string() + "\n");
}

TEST(LogsCommand, words) {
    struct Case {
        std::vector<std::string> words;
        std::optional<std::string> error;
        // These defaults are what the parser must give when no word sets them: no following, and
        // 50 lines.
        bool follow = false;
        std::uint64_t lines = 50;
    };
    // A repeated -n takes the last value, so `-n +5 -n 7` gives 7. The word after -n is taken as
    // its number even when it looks like an option, which is why `-n -f` fails on the number.
    // 18446744073709551616 is 2^64, one more than a 64-bit count can hold.
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{"-f", "-n", "+5", "-n", "7"}, std::nullopt, true, 7},
        {{"--follow", "-n", "0"}, std::nullopt, true, 0},
        {{"-n"}, "-n needs a number of lines"},
        {{"-n", "-f"}, "-n needs a number of lines"},
        {{"-n", ""}, "-n needs a number of lines"},
        {{"-n", "18446744073709551616"}, "-n needs a number of lines"},
        {{"-x"}, "logs: unknown option -x"},
        {{"-f", "50"}, "logs: unknown option 50"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_logs_args(c.words);
        const std::string shown = c.words.empty() ? "(none)" : c.words.back();
        ASSERT_EQ(parsed.has_value(), !c.error) << shown;
        if (!parsed) {
            EXPECT_EQ(parsed.error().message, *c.error) << shown;
            // A refused row has no options to compare, so the checks below must not run for it.
            continue;
        }
        EXPECT_EQ(parsed->follow, c.follow) << shown;
        EXPECT_EQ(parsed->lines, c.lines) << shown;
    }
}

// Blocks of one, two and three bytes put every line feed and carriage return at a block's edge.
TEST(LogsCommand, the_tail_of_a_log_file) {
    struct Case {
        std::string_view text;
        std::uint64_t count;
        std::string_view shown;
    };
    // A carriage return is dropped only directly before a line feed: `\r\r\n` prints as `\r\n`,
    // and the one in `a\rb` stays. A last line without a line feed counts as a line and gets one,
    // while a final line feed opens no further line. So the last 2 lines of `a\n\nb` are the empty
    // one and `b`, printed as `\nb\n`.
    const std::vector<Case> cases = {
        {"a\r\nb\n", 50, "a\nb\n"},
        {"a\r\nb\n", 1, "b\n"},
        {"a\n\nb", 2, "\nb\n"},
        {"a\n\nb", 3, "a\n\nb\n"},
        {"a\n\n", 1, "\n"},
        {"a\r", 1, "a\r\n"},
        {"a\rb\r\n", 1, "a\rb\n"},
        {"\r\r\n", 1, "\r\n"},
        {"", 5, ""},
        {"\n", 5, "\n"},
        {"one\ntwo\nthree\n", 0, ""},
        {"one\ntwo\nthree\n", 2, "two\nthree\n"},
        {"one\ntwo\nthree", 3, "one\ntwo\nthree\n"},
    };
    testing::TempDir dir;
    const auto path = dir / "latest.log";
    for (const auto& c : cases) {
        testing::write_file(path, c.text);
        // The largest block holds any of these texts whole, so the result of a single read is
        // compared with that of many small ones.
        for (const std::size_t block : {1, 2, 3, 64 * 1024}) {
            std::ostringstream out;
            const auto printed = print_log_tail(path, c.count, out, block);
            ASSERT_TRUE(printed) << printed.error();
            // Turning the text into JSON escapes its control characters, so a failure message
            // shows `\r` and `\n` as such.
            EXPECT_EQ(out.str(), c.shown)
                << nlohmann::json(c.text) << " -n " << c.count << " in blocks of " << block;
        }
    }
}

// A log larger than the memory the command may have: only its tail is read.
TEST(LogsCommand, a_huge_log_costs_only_its_tail) {
    testing::TempDir dir;
    supervisor::make_server_folder(dir.path());
    fs::create_directories(dir / "logs");
    const auto path = dir / "logs" / "latest.log";
    testing::write_file(path, "first\n");
    // Growing the file fills it with zero bytes, which form one line of about 3 GiB after `first`.
    // The suffix matters, since 3 << 30 does not fit in a 32-bit int.
    fs::resize_file(path, 3ull << 30);  // sparse: no disk taken
    // The leading line feed ends the line of zero bytes; without it `last but one` would be the
    // end of that huge line and the tail would have to include it. The stream is a temporary, so
    // the text is flushed before the command starts.
    std::ofstream(path, std::ios::binary | std::ios::app) << "\nlast but one\r\nlast\n";
    // The program is handed over as $0 and its words as $@, so no path is parsed by the shell. The
    // exec keeps the same process, and a limit set before it stays in force; ulimit counts in KiB,
    // so 1000000 is under 1 GiB, well below the file's size.
    std::string limit = "exec \"$0\" \"$@\"";
#ifndef __SANITIZE_ADDRESS__
    // The sanitizer reserves far more address space than this for its shadow memory.
    limit = "ulimit -v 1000000 && " + limit;
#endif
    const auto run = testing::run_process({"sh", "-c", limit, VELMORA_SERVER_PROGRAM, "--dir",
                                           dir.path().string(), "logs", "-n", "2"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "last but one\nlast\n");
}

TEST(LogsCommand, without_a_server_the_log_file_is_read) {
    testing::TempDir dir;
    supervisor::make_server_folder(dir.path());
    const auto missing = supervisor::run_server(dir.path(), {"logs"});
    EXPECT_EQ(missing.exit_code, 1);
    // Just the path is compared, since the reason after it is left to the system.
    EXPECT_TRUE(
        missing.err.starts_with("velmora-server: " + (dir / "logs" / "latest.log").string() + ": "))
        << missing.err;
    fs::create_directories(dir / "logs");
    testing::write_file(dir / "logs" / "latest.log", "one\r\ntwo\r\nthree\n");
    EXPECT_EQ(supervisor::run_server(dir.path(), {"logs"}).out, "one\ntwo\nthree\n");
    EXPECT_EQ(supervisor::run_server(dir.path(), {"logs", "-n", "2"}).out, "two\nthree\n");
    // Zero lines is a valid request that prints nothing, not an error.
    const auto none = supervisor::run_server(dir.path(), {"logs", "-n", "0"});
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_EQ(none.out, "");
    // The log file is there and readable at this point, yet following needs a live server, so the
    // command fails and does not fall back to the file.
    const auto follow = supervisor::run_server(dir.path(), {"logs", "-f"});
    EXPECT_EQ(follow.exit_code, 1);
    EXPECT_EQ(follow.err, "velmora-server: no server is running to follow\n");
}

TEST(LogsCommand, follows_a_running_server_to_its_clean_stop) {
    testing::TempDir dir;
    supervisor::make_server_folder(dir.path());
    supervisor::RunningServer running(dir.path(), nlohmann::json::object());
    ASSERT_TRUE(running.process);

    const auto last = supervisor::run_server(dir.path(), {"logs", "-n", "1"});
    ASSERT_EQ(last.exit_code, 0) << last.err;
    EXPECT_EQ(std::count(last.out.begin(), last.out.end(), '\n'), 1) << last.out;

    // The follower runs as a child beside the test, because its output has to be read while the
    // server is still being driven.
    auto follower = test_engine::ChildProcess::start(
        {VELMORA_SERVER_PROGRAM, "--dir", dir.path().string(), "logs", "-f", "-n", "1"}, {});
    ASSERT_TRUE(follower) << follower.error();
    // Once the backlog's one line is out, a console line of the server reaches the follower as
    // a new log line.
    std::string seen;
    ASSERT_TRUE(follower->read_stdout_until("\n", &seen)) << seen;
    ASSERT_TRUE(running.process->write_stdin("say followed\n"));
    ASSERT_TRUE(follower->read_stdout_until("say followed", &seen)) << seen;
    running.stop();
    ASSERT_TRUE(follower->read_stdout_until("The server stopped.\n", &seen)) << seen;
    // The follower ends by itself once the server has stopped, and a clean stop counts as success.
    EXPECT_EQ(follower->wait(), 0);
}

TEST(LogsCommand, a_server_that_dies_is_lost_not_stopped) {
    testing::TempDir dir;
    supervisor::make_server_folder(dir.path());
    supervisor::RunningServer running(dir.path(), nlohmann::json::object());
    ASSERT_TRUE(running.process);
    auto follower = test_engine::ChildProcess::start(
        {VELMORA_SERVER_PROGRAM, "--dir", dir.path().string(), "logs", "-f"}, {});
    ASSERT_TRUE(follower) << follower.error();
    std::string seen;
    // The follower must be attached before the kill. Were the server dead already, the command
    // would exit with 1 as well, for having no server to follow, and the test would prove nothing.
    ASSERT_TRUE(follower->read_stdout_until("Done (", &seen)) << seen;
    running.process->kill_now();
    (void)running.process->wait();
    // The process has been killed and waited for, so `running` gives up its handle and has nothing
    // left to stop.
    running.process.reset();
    // The exit code is what sets this apart from a clean stop, where the follower returns 0.
    EXPECT_EQ(follower->wait(), 1);
}

}  // namespace
}  // namespace velmora::server::cli
