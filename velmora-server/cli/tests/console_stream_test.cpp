// The console's follower against a scripted event stream: which lines it prints, how a bad
// status ends it, and how it tells a stopped server from a lost one.
#include "console_command.hpp"

#include <gtest/gtest.h>

#include "fake_control_api.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::cli {
namespace {

using testing::FakeControlApi;
using velmora::testing::ManualClock;
using velmora::testing::TempDir;

// Feeds the console's log follower a fixed HTTP reply and checks what it asks for, which lines it
// hands on and how it ends. follow() sets up a FakeControlApi in a fresh folder, runs
// stream_server_log on it until the stream closes, and returns the outcome, the lines and the raw
// request together. The backlog test calls console_backlog on JSON pages without a server, and the
// last test calls judge_stream_end on a folder whose lock and api.json it changes step by step.
struct Followed {
    std::expected<void, core::Error> ended;
    std::vector<std::string> lines;
    std::string request;
};

Followed follow(std::string stream) {
    TempDir dir;
    FakeControlApi api(dir.path(), "tok");
    // The reply has to be set before the client connects, because without a route the fake answers
    // `{}`. Once it is sent, the fake drops the connection, which ends the stream.
    api.answer(std::move(stream));
    Followed followed{{}, {}, {}};
    followed.ended =
        stream_server_log(**ApiClient::open(dir.path()), 45,
                          [&](std::string_view line) { followed.lines.emplace_back(line); });
    // The fake records a request before it answers, so the entry is there once the stream has
    // ended.
    followed.request = api.requests().at(0).bytes;
    return followed;
}

TEST(ConsoleStream, prints_the_text_lines_of_log_events_and_nothing_else) {
    // Each data line is judged alone, without waiting for a blank line. Skipped are bad JSON, an
    // object without `line`, a `line` that is a number, an array, `data:` without the space, and a
    // last line with no newline. CRLF endings are accepted, so "second" gets through.
    const auto followed = follow(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"
        ": keep-alive\n\n"
        "id: 46\nevent: log\ndata: {\"line\":\"[12:00:00] Done\"}\n\n"
        "data: not json\n\n"
        "data: {\"type\":\"log\"}\n\n"
        "data: {\"line\":7}\n\n"
        "data: [\"line\"]\r\n"
        "data: {\"line\":\"second\"}\r\n"
        "data:{\"line\":\"no blank\"}\n"
        "data: {\"line\":\"unterminated\"}");
    ASSERT_TRUE(followed.ended) << followed.ended.error();
    EXPECT_EQ(followed.lines, (std::vector<std::string>{"[12:00:00] Done", "second"}));
    // The comparison stops before the Host header, whose port differs from run to run.
    EXPECT_EQ(followed.request.substr(0, followed.request.find("\r\nHost: ")),
              "GET /api/v1/events?since=45&types=log HTTP/1.1");
    EXPECT_TRUE(followed.request.ends_with(
        "\r\nAuthorization: Bearer tok\r\nAccept: text/event-stream\r\nConnection: close\r\n\r\n"))
        << followed.request;
}

TEST(ConsoleStream, a_status_other_than_200_ends_it_with_the_status_line) {
    // 2000 begins with 200, so comparing only the first three digits would let it pass. An empty
    // reply gives an empty status line.
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP/1.1 404 Not Found\r\n\r\n{}", "the server answered HTTP/1.1 404 Not Found"},
        {"HTTP/1.1 2000 OK\r\n\r\n", "the server answered HTTP/1.1 2000 OK"},
        {"", "the server answered "},
    };
    for (const auto& [stream, error] : cases) {
        const auto followed = follow(stream);
        ASSERT_FALSE(followed.ended) << stream;
        EXPECT_EQ(followed.ended.error().message, error);
    }
}

TEST(ConsoleBacklog, shows_the_last_30_log_lines_and_follows_from_next) {
    nlohmann::json events = nlohmann::json::array();
    for (int i = 1; i <= 45; ++i) {
        events.push_back({{"id", i}, {"line", "line " + std::to_string(i)}});
        // Two entries that aren't log lines sit among the last ones. They must not use up places:
        // with 45 lines, the last 30 start at 45 - 30 + 1 = 16.
        if (i == 40) events.push_back({{"id", 99}, {"type", "phase"}});
        if (i == 41) events.push_back("not an event");
    }
    const auto backlog = console_backlog({{"events", events}, {"next", 46}});
    ASSERT_EQ(backlog.lines.size(), 30u);
    EXPECT_EQ(backlog.lines.front(), "line 16");
    EXPECT_EQ(backlog.lines.back(), "line 45");
    EXPECT_EQ(backlog.since, 46u);

    // A `next` that is negative, fractional or a string, or a page that isn't an object, gives 0.
    const std::pair<nlohmann::json, std::uint64_t> nexts[] = {{nlohmann::json{{"next", -1}}, 0},
                                                              {nlohmann::json{{"next", 2.5}}, 0},
                                                              {nlohmann::json{{"next", "9"}}, 0},
                                                              {nlohmann::json::array(), 0}};
    for (const auto& [page, since] : nexts) {
        EXPECT_EQ(console_backlog(page).since, since) << page;
        EXPECT_TRUE(console_backlog(page).lines.empty());
    }
}

TEST(ConsoleStream, a_closed_stream_is_a_stop_only_when_the_server_removed_its_api_file) {
    TempDir dir;
    ManualClock clock(ManualClock::Mode::auto_advance);
    {
        FakeControlApi api(dir.path());
        // The lock is free but api.json remains, as after a server that was killed. Only removing
        // the file turns the verdict into a stop.
        api.release_lock();
        const auto killed = judge_stream_end(dir.path(), clock);
        ASSERT_FALSE(killed);
        EXPECT_EQ(killed.error().message, "it ended without stopping");
        std::filesystem::remove(dir / ".velmora" / "api.json");
        EXPECT_TRUE(judge_stream_end(dir.path(), clock));
    }
}

}  // namespace
}  // namespace velmora::server::cli
