// The status poll against a scripted API whose phases change from poll to poll; time is a
// hand-driven clock, so the 300 s limit runs through at once.
#include "wait_until_running.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "fake_control_api.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::cli {
namespace {

using testing::FakeControlApi;
using testing::http_reply;
using velmora::testing::ManualClock;
using velmora::testing::TempDir;

// Answers the status route with the given bodies in turn, the last one from then on.
void script(FakeControlApi& api, std::vector<std::string> statuses) {
    // Shared through a pointer, because a lambda that isn't mutable can't change its own captures,
    // and a copy of the handler has to go on with the same count.
    auto next = std::make_shared<std::size_t>(0);
    api.route([statuses = std::move(statuses), next](const testing::RecordedRequest&) {
        // Stops at the last body: two bodies are answered as 0, 1, 1 and so on. The list must not
        // be empty, since size() - 1 would then wrap round to a huge number and index 0 would be
        // read from nothing.
        const auto i = std::min(*next, statuses.size() - 1);
        ++*next;
        return http_reply(200, statuses[i]);
    });
}

struct Waited {
    std::expected<void, core::Error> result;
    std::string printed;
    std::size_t polls = 0;
};

// Runs one wait from start to end against a fresh folder and API. previous is the pid of the game
// before a restart, or empty for a first start.
Waited wait(std::vector<std::string> statuses, std::optional<std::int64_t> previous) {
    TempDir dir;
    FakeControlApi api(dir.path());
    script(api, std::move(statuses));
    ManualClock clock(ManualClock::Mode::auto_advance);
    std::ostringstream out;
    // The client is a temporary that lives until the end of this statement, which is long enough
    // for the call. The other two members are filled in afterwards, once the wait is over.
    Waited waited{wait_until_running(**ApiClient::open(dir.path()), previous, out, clock), {}, 0};
    waited.printed = out.str();
    waited.polls = api.requests().size();
    for (const auto& request : api.requests()) EXPECT_EQ(request.target, "/api/v1/status");
    return waited;
}

TEST(WaitUntilRunning, a_restart_waits_for_a_game_with_a_new_pid_printing_a_dot_a_poll) {
    // Poll 1 still sees the old pid 5, poll 2 has no running game, poll 3 is neither running nor
    // has a number as pid, and poll 4 shows pid 9 and ends the wait. The three polls that didn't
    // end it make the three dots.
    const auto waited =
        wait({R"({"phase":"running","engine_pid":5})", R"({"phase":"restarting"})",
              R"({"phase":"starting","engine_pid":"9"})", R"({"phase":"running","engine_pid":9})"},
             5);
    ASSERT_TRUE(waited.result) << waited.result.error();
    EXPECT_EQ(waited.polls, 4u);
    EXPECT_EQ(waited.printed, "...");
}

TEST(WaitUntilRunning, a_first_start_needs_a_running_game_with_a_pid_and_prints_nothing) {
    // Without a previous pid a stopped phase is waited out. A running phase isn't enough alone: a
    // missing pid and 1.5 both count as none, and 12 ends the wait.
    const auto waited =
        wait({R"({"phase":"stopped"})", R"({"phase":"running"})",
              R"({"phase":"running","engine_pid":1.5})", R"({"phase":"running","engine_pid":12})"},
             std::nullopt);
    ASSERT_TRUE(waited.result) << waited.result.error();
    EXPECT_EQ(waited.polls, 4u);
    EXPECT_EQ(waited.printed, "");
}

TEST(WaitUntilRunning, a_stopping_server_ends_the_wait_and_stopped_ends_a_restart) {
    const struct {
        std::string status;
        // Stopped is paired with a previous pid only, since a first start begins from that phase
        // and has to wait through it.
        std::optional<std::int64_t> previous;
    } cases[] = {{R"({"phase":"stopping"})", std::nullopt},
                 {R"({"phase":"stopping"})", 5},
                 {R"({"phase":"stopped"})", 5}};
    for (const auto& c : cases) {
        const auto waited = wait({c.status}, c.previous);
        ASSERT_FALSE(waited.result) << c.status;
        EXPECT_EQ(waited.result.error().message, "the server is stopping");
        EXPECT_EQ(waited.polls, 1u);
    }
}

TEST(WaitUntilRunning, gives_up_after_five_minutes) {
    const auto waited = wait({R"({"phase":"starting"})"}, std::nullopt);
    ASSERT_FALSE(waited.result);
    EXPECT_EQ(waited.result.error().message,
              "the game isn't up after 300 s; `velmora-server logs` shows why");
    // 300 s hold 600 steps of 500 ms, so poll 601 falls exactly on the limit and still isn't past
    // it. Poll 602, at 300.5 s, is the last.
    EXPECT_EQ(waited.polls, 602u) << "one at the start, then every 500 ms past the deadline";
}

TEST(WaitUntilRunning, a_failed_status_request_ends_the_wait) {
    TempDir dir;
    FakeControlApi api(dir.path());
    api.answer(http_reply(503, R"({"error":"busy"})"));
    ManualClock clock(ManualClock::Mode::auto_advance);
    // The form without an output stream. The message comes from the error member of the reply, not
    // from the status code.
    const auto result = wait_until_running(**ApiClient::open(dir.path()), std::nullopt, clock);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "busy");
}

TEST(WaitForGame, a_stopped_game_fails_at_once_with_a_hint_but_a_starting_one_is_awaited) {
    TempDir dir;
    FakeControlApi api(dir.path());
    ManualClock clock(ManualClock::Mode::auto_advance);
    script(api, {R"({"phase":"stopped"})"});
    const auto stopped = wait_for_game(**ApiClient::open(dir.path()), clock);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "the game is stopped; `velmora-server start` starts it");
    EXPECT_EQ(api.requests().size(), 1u);

    // The new script replaces the old one and counts from its own first body, so the same API can
    // answer the second wait.
    script(api, {R"({"phase":"starting"})", R"({"phase":"running","engine_pid":3})"});
    EXPECT_TRUE(wait_for_game(**ApiClient::open(dir.path()), clock));
}

}  // namespace
}  // namespace velmora::server::cli
