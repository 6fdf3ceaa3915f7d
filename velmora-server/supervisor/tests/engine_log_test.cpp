// The game output readers: which lines move the phase on or announce a stop, that every line
// is echoed and recorded as it was read however the reads cut it, and that the readers drain a
// real test engine's pipes (huge lines, invalid UTF-8, standard error) to the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "child_process.hpp"
#include "recording_proxy.hpp"
#include "velmora/server/supervisor/engine_log.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::supervisor {
namespace {

// Passes single lines to handle_game_line and whole streams to engine_log_thread, then compares
// what reached the echo hook, the log ring, the event list, the management notifier and the proxy.
// The fixture collects these outlets and sets the engine pid to 42, so a line that comes with
// another pid belongs to an earlier game. The last test reads both pipes of a child process with a
// thread for each, which is why its echo hook takes a lock.
struct Fixture {
    testing::ManualClock clock;
    std::shared_ptr<ServerState> state = ServerState::create(
        "/srv", std::nullopt, {.clock = &clock, .print = [](std::string_view) {}});
    std::vector<std::string> notifications;
    std::shared_ptr<RecordingProxy> proxy = std::make_shared<RecordingProxy>();
    std::vector<std::pair<GameStream, std::string>> echoed;
    // This hook and the notifier set in the constructor hold `this`, so a Fixture must not be
    // moved or copied while they are in use.
    EngineLogHooks hooks{
        .echo = [this](GameStream s,
                       std::string_view line) { echoed.emplace_back(s, std::string(line)); },
        .flush = [](GameStream) {},
    };

    Fixture() {
        state->proxy().set(proxy);
        state->set_management_notifier(
            [this](std::string_view name, const std::optional<nlohmann::json>&) {
                notifications.emplace_back(name);
            });
        state->update_status([](StatusRecord& s) { s.engine_pid = 42; });
    }

    std::vector<Event> events() {
        // The events are copied out under the list's mutex, and the tests can go through the copy
        // without it.
        std::lock_guard lock(state->events().mutex);
        return state->events().events_since(0).events;
    }
};

constexpr const char* done_line =
    "[09:05:07] [Server thread/INFO]: Done (3.2s)! For help, type \"help\"";

TEST(EngineLog, done_on_standard_output_of_the_current_game_sets_running_once) {
    Fixture f;
    handle_game_line(*f.state, done_line, 42, GameStream::standard_output, f.hooks);
    // The second line finds the phase already at running: it is recorded, but brings no second
    // phase event or notification.
    handle_game_line(*f.state, done_line, 42, GameStream::standard_output, f.hooks);
    EXPECT_EQ(f.state->phase(), Phase::running);
    const auto events = f.events();
    int phase_events = 0;
    // Each comparison adds 0 or 1. at() throws for an event without a type, which fails the test
    // too.
    for (const auto& e : events) phase_events += e.at("type") == "phase";
    EXPECT_EQ(phase_events, 1);
    EXPECT_EQ(f.notifications, std::vector<std::string>{"notification/server/started"});
    // Two log events and one phase event make three.
    EXPECT_EQ(events.size(), 3u) << "both lines are recorded";
}

TEST(EngineLog, lines_that_do_not_start_the_game) {
    // Each case breaks one condition: the stream, the marker, the place of "Done (" right after
    // the marker, the pid, or the phase the game is in.
    const struct {
        const char* name;
        std::string line;
        std::uint32_t pid;
        GameStream stream;
        Phase phase;
    } cases[] = {
        {"on standard error", done_line, 42, GameStream::standard_error, Phase::starting},
        {"without the marker", "Done (3.2s)!", 42, GameStream::standard_output, Phase::starting},
        {"after other text", "[x] [Server thread/INFO]: World Done (", 42,
         GameStream::standard_output, Phase::starting},
        {"from an earlier game", done_line, 41, GameStream::standard_output, Phase::starting},
        {"while stopping", done_line, 42, GameStream::standard_output, Phase::stopping},
    };
    for (const auto& c : cases) {
        Fixture f;
        // The phase is set before the line is handled, so the check below shows that the line left
        // it as it was.
        f.state->update_status([&](StatusRecord& s) { s.phase = c.phase; });
        handle_game_line(*f.state, c.line, c.pid, c.stream, f.hooks);
        EXPECT_EQ(f.state->phase(), c.phase) << c.name;
        EXPECT_TRUE(f.notifications.empty()) << c.name;
        EXPECT_EQ(f.events().size(), 1u) << c.name << ": only the log event";
    }
}

TEST(EngineLog, stopping_lines_hold_players_and_announce_the_stop_once) {
    // The text right after the marker is matched by its beginning and by case: "Stopping in " is
    // enough with nothing behind it, while "Stopping the server" and a small first letter don't
    // count.
    const struct {
        const char* after_marker;
        bool holds;
    } cases[] = {
        {"Stopping server", true},      {"Stopping in 10 seconds", true}, {"Stopping in ", true},
        {"Stopping the server", false}, {"stopping server", false},
    };
    for (const auto& c : cases) {
        Fixture f;
        const std::string line = std::string("[10:00:00] [Server thread/INFO]: ") + c.after_marker;
        handle_game_line(*f.state, line, 42, GameStream::standard_output, f.hooks);
        handle_game_line(*f.state, line, 42, GameStream::standard_output, f.hooks);
        // Each stopping line asks the proxy to hold the players of pid 42, so two lines give two
        // holds. The notification below is sent for the first line only.
        EXPECT_EQ(f.proxy->events(), (c.holds ? std::vector<std::string>{"hold 42", "hold 42"}
                                              : std::vector<std::string>{}))
            << c.after_marker;
        EXPECT_EQ(f.notifications.size(), c.holds ? 1u : 0u) << c.after_marker;
    }
    Fixture late;
    handle_game_line(*late.state, "[10:00:00] [Server thread/INFO]: Stopping server", 7,
                     GameStream::standard_output, late.hooks);
    EXPECT_TRUE(late.proxy->events().empty()) << "a late line of an earlier game holds nobody";

    // The stop is announced, the game reports that it is up, and it stops again. Without the line
    // in the middle the second stop would stay silent, as in the cases above.
    Fixture again;
    handle_game_line(*again.state, "[x] [Server thread/INFO]: Stopping server", 42,
                     GameStream::standard_output, again.hooks);
    handle_game_line(*again.state, done_line, 42, GameStream::standard_output, again.hooks);
    handle_game_line(*again.state, "[x] [Server thread/INFO]: Stopping server", 42,
                     GameStream::standard_output, again.hooks);
    EXPECT_EQ(again.notifications, (std::vector<std::string>{"notification/server/stopping",
                                                             "notification/server/started",
                                                             "notification/server/stopping"}))
        << "Done ( opens a new announcement";
}

TEST(EngineLog, echoes_and_records_every_line_as_read_however_the_reads_cut_them) {
    // CR LF, empty lines, invalid UTF-8, a line over the cap and lines across reads, read in
    // pieces of every size from one byte to all at once.
    const std::string huge(max_game_line + 10, 'h');
    const std::string output = "[x] [Server thread/INFO]: first\r\n\nplain\n\r\nbad \xff byte\n" +
                               huge + "\n" + std::string(300, 'l') + "\nlast without end";
    // The huge line is 10 bytes over the cap, so it becomes a full piece and a second line of ten
    // h's. Carriage returns before a line feed are gone, empty lines are kept, and the last line
    // counts although no line feed ends it.
    const std::vector<std::string> lines = {"[x] [Server thread/INFO]: first",
                                            "",
                                            "plain",
                                            "",
                                            "bad \xef\xbf\xbd byte",
                                            huge.substr(0, max_game_line),
                                            "hhhhhhhhhh",
                                            std::string(300, 'l'),
                                            "last without end"};
    // Each entry is echoed with a plain line feed, so the cut inside the huge line and the
    // unfinished last line gain one that the input didn't have.
    std::string expected_echo;
    for (const auto& line : lines) expected_echo += line + "\n";

    // Reads of one byte put CR and LF, and the parts of the huge line, into different reads. The
    // last size offers everything at once, limited only by the reader's buffer.
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{4096}, output.size()}) {
        Fixture f;
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        // These hooks start from the defaults, without the fixture's echo, so the echoed lines go
        // to the file.
        EngineLogHooks hooks;
        hooks.out = out;
        std::size_t at = 0;
        engine_log_thread(
            f.state,
            [&](std::span<std::byte> buffer) -> std::expected<std::size_t, std::error_code> {
                // With 3 bytes left and pieces of 7 this gives 3, and the read after that gives 0,
                // the end of input on which engine_log_thread returns.
                const auto n = std::min({piece, buffer.size(), output.size() - at});
                std::memcpy(buffer.data(), output.data() + at, n);
                at += n;
                return n;
            },
            42, GameStream::standard_output, hooks);

        // After the writing, the file position is the number of bytes echoed, so it has to be read
        // before the rewind. The rewind is needed as well, because a C stream can't go from
        // writing to reading without repositioning or a flush.
        std::string echoed(static_cast<std::size_t>(std::ftell(out)), '\0');
        std::rewind(out);
        ASSERT_EQ(std::fread(echoed.data(), 1, echoed.size(), out), echoed.size());
        std::fclose(out);
        // Compared inside EXPECT_TRUE, a mismatch prints the size of the reads and not two strings
        // longer than the cap.
        EXPECT_TRUE(echoed == expected_echo) << "reads of " << piece << " bytes";
        std::lock_guard lock(f.state->log_ring().mutex);
        EXPECT_TRUE(f.state->log_ring().lines_since(0).lines == lines)
            << "reads of " << piece << " bytes";
    }
}

TEST(EngineLog, drains_a_real_engine_with_huge_and_invalid_lines_to_the_end) {
    testing::TempDir dir;
    testing::write_file(dir / "scenario.json",
                        nlohmann::json{{"invalid_utf8", true},
                                       {"huge_line_bytes", 3 * 1024 * 1024 + 5},
                                       {"stderr_lines", {"to standard error"}},
                                       {"stdout_lines", {"after the start"}}}
                            .dump());
    auto engine = test_engine::ChildProcess::start(
        {test_engine::test_engine_program().string()},
        {.env = {{"VELMORA_TEST_ENGINE_SCENARIO", (dir / "scenario.json").string()}}, .cwd = {}});
    ASSERT_TRUE(engine) << engine.error();
    Fixture f;
    const auto pid = static_cast<std::uint32_t>(engine->pid());
    // The real pid replaces the fixture's 42; otherwise "Done (" would pass for a line of an
    // earlier game and the phase would never change.
    f.state->update_status([&](StatusRecord& s) { s.engine_pid = pid; });
    std::mutex echo_mutex;
    EngineLogHooks hooks = f.hooks;
    // Both reader threads append to the same vector, which the fixture's own hook does without a
    // lock.
    hooks.echo = [&](GameStream s, std::string_view line) {
        std::lock_guard lock(echo_mutex);
        f.echoed.emplace_back(s, std::string(line));
    };
    std::thread out([&] {
        engine_log_thread(
            f.state, [&](std::span<std::byte> b) { return engine->read_stdout(b); }, pid,
            GameStream::standard_output, hooks);
    });
    std::thread err([&] {
        engine_log_thread(
            f.state, [&](std::span<std::byte> b) { return engine->read_stderr(b); }, pid,
            GameStream::standard_error, hooks);
    });
    // Wait until "Done (" has set the phase, then stop the game and let the pipes end.
    for (int i = 0; i < 2000 && f.state->phase() != Phase::running; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The loop gives up after 2000 sleeps of a millisecond. A failure here doesn't leave the test,
    // so the engine is still told to stop and the readers can finish.
    EXPECT_EQ(f.state->phase(), Phase::running);
    ASSERT_TRUE(engine->write_stdin("stop\n"));
    // The readers are joined before the engine is waited for: they empty the pipes, and a process
    // blocked on a full pipe couldn't exit. After the joins, the vector can be read without the
    // mutex.
    out.join();
    err.join();
    EXPECT_EQ(engine->wait(), 0);

    std::size_t huge_bytes = 0, pieces = 0;
    bool invalid_repaired = false, stderr_seen = false, stopping_seen = false;
    for (const auto& [stream, line] : f.echoed) {
        EXPECT_LE(line.size(), max_game_line);
        // The empty line is ruled out first, because find_first_not_of returns npos for it too and
        // it would count as a piece.
        if (!line.empty() && line.find_first_not_of('h') == std::string::npos) {
            huge_bytes += line.size();
            ++pieces;
        }
        invalid_repaired =
            invalid_repaired || line.find("bad bytes \xef\xbf\xbd") != std::string::npos;
        stderr_seen =
            stderr_seen || (stream == GameStream::standard_error && line == "to standard error");
        stopping_seen = stopping_seen || line.ends_with("/INFO]: Stopping server");
    }
    // The sizes of the pieces add up to the whole line, so no byte was lost or doubled at a cut.
    EXPECT_EQ(huge_bytes, 3u * 1024 * 1024 + 5);
    // With a cap of 1 MiB, three full pieces and a rest of 5 bytes make four.
    EXPECT_EQ(pieces, 4u);
    EXPECT_TRUE(invalid_repaired);
    EXPECT_TRUE(stderr_seen);
    EXPECT_TRUE(stopping_seen);
    // The two streams' lines interleave in their own order in the log: compare them sorted.
    std::vector<std::string> echoed;
    for (const auto& [stream, line] : f.echoed) echoed.push_back(line);
    std::vector<std::string> recorded;
    {
        std::lock_guard lock(f.state->log_ring().mutex);
        recorded = f.state->log_ring().lines_since(0).lines;
    }
    // Sorting gives up the order but keeps duplicates, so a line that is missing or recorded twice
    // still shows.
    std::sort(echoed.begin(), echoed.end());
    std::sort(recorded.begin(), recorded.end());
    EXPECT_TRUE(recorded == echoed) << "every echoed line is recorded as it was echoed";
}

}  // namespace
}  // namespace velmora::server::supervisor
