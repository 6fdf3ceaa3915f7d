// The console control handler: every event counts, close, logoff and shutdown hold the
// process until `run` is done or their grace period passes (on a hand-driven clock), and a
// third Ctrl-C ends the process. The last part uses real signals in a child process.
#include "velmora/server/console_control.hpp"

#include <csignal>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "velmora/platform/console_signals.hpp"
#include "velmora/testing/manual_clock.hpp"

namespace velmora::server {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;

struct Counters {
    std::atomic<std::uint32_t> stop{0};
    std::atomic<bool> done{false};
    ConsoleCounters view() { return {stop, done}; }
};

TEST(ConsoleControl, each_event_counts_and_waits_at_most_its_grace_period) {
    struct Case {
        std::uint32_t event;
        std::chrono::seconds waited;
    };
    const Case cases[] = {{platform::console_ctrl_c, 0s},
                          {platform::console_ctrl_break, 0s},
                          {platform::console_close, 4s},
                          {platform::console_logoff, 15s},
                          {platform::console_shutdown, 15s},
                          {3, 0s},
                          {7, 0s}};
    for (const auto& c : cases) {
        Counters counters;
        ManualClock clock(ManualClock::Mode::auto_advance);
        const auto start = clock.now();
        EXPECT_EQ(handle_console_event(counters.view(), c.event, &clock), ConsoleOutcome::handled);
        EXPECT_EQ(counters.stop.load(), 1U) << c.event;
        EXPECT_GE(clock.now() - start, c.waited) << c.event;
        EXPECT_LT(clock.now() - start, c.waited + 100ms) << c.event;
    }
}

TEST(ConsoleControl, a_finished_run_releases_a_waiting_close_within_one_poll) {
    Counters counters;
    ManualClock clock;  // hand mode: time moves only here
    const auto start = clock.now();
    auto handler = std::async(std::launch::async, [&] {
        return handle_console_event(counters.view(), platform::console_close, &clock);
    });
    clock.advance(1s);
    EXPECT_EQ(handler.wait_for(20ms), std::future_status::timeout);
    counters.done = true;
    while (handler.wait_for(1ms) != std::future_status::ready) clock.advance(10ms);
    EXPECT_LE(clock.now() - start, 1050ms);
    // Already done: no sleep at all.
    const int sleeps = clock.sleeps();
    EXPECT_EQ(handle_console_event(counters.view(), platform::console_shutdown, &clock),
              ConsoleOutcome::handled);
    EXPECT_EQ(clock.sleeps(), sleeps);
}

TEST(ConsoleControl, the_third_interrupt_forces_the_exit) {
    Counters counters;
    EXPECT_EQ(handle_console_event(counters.view(), platform::console_ctrl_c, nullptr),
              ConsoleOutcome::handled);
    EXPECT_EQ(handle_console_event(counters.view(), platform::console_close, nullptr),
              ConsoleOutcome::handled);
    EXPECT_EQ(handle_console_event(counters.view(), platform::console_ctrl_break, nullptr),
              ConsoleOutcome::force_exit);
}

#ifndef _WIN32
TEST(ConsoleControlDeathTest, sigint_and_sigterm_count_and_a_third_interrupt_ends_the_process) {
    EXPECT_EXIT(
        {
            if (!install_console_ctrl_handler()) std::_Exit(1);
            std::raise(SIGINT);
            std::raise(SIGTERM);
            if (STOP_SIGNALS.load() != 2) std::_Exit(2);
            std::raise(SIGINT);
            std::_Exit(3);  // not reached: the third interrupt ends it with 130
        },
        ::testing::ExitedWithCode(forced_exit_code), "");
}
#endif

}  // namespace
}  // namespace velmora::server
