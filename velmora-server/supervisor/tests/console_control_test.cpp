// The console control handler: every event counts, close, logoff and shutdown hold the
// process until `run` is done or their grace period passes (on a hand-driven clock), and a
// third Ctrl-C ends the process. The last parts use real signals: in a child process, and
// sent to a running velmora-server.
#include "velmora/server/supervisor/console_control.hpp"

#include <signal.h>
#include <csignal>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "running_server.hpp"
#include "server_folder.hpp"
#include "velmora/platform/console_signals.hpp"
#include "velmora/server/supervisor/instance_lock.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::supervisor {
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
    // One poll wakes it; a second covers a handler that read the clock just before `done`.
    do clock.advance(50ms);
    while (handler.wait_for(1s) != std::future_status::ready);
    EXPECT_LE(clock.now() - start, 1100ms);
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
// A real `velmora-server run`, stopped from outside the way a terminal or a service manager
// stops it: the game is stopped cleanly, and the lock goes with the server.
// A closed terminal (SIGHUP) is a stop request too.
TEST(ConsoleControl, sigint_sigterm_and_sighup_stop_a_running_server_cleanly) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        testing::TempDir dir;
        make_server_folder(dir.path());
        std::string seen;
        auto server = start_run(dir.path(), seen);
        ASSERT_TRUE(server) << server.error();
        ASSERT_EQ(::kill(server->pid(), signal), 0);
        EXPECT_TRUE(server->read_stdout_until("/INFO]: Stopping server", &seen)) << seen;
        EXPECT_TRUE(server->read_stdout_until("[Supervisor/INFO]: Stopped", &seen)) << seen;
        EXPECT_EQ(server->wait(), 0) << signal;
        EXPECT_TRUE(InstanceLock::try_acquire(dir.path())) << "the lock went with the server";
        EXPECT_FALSE(std::filesystem::exists(dir / ".velmora" / "api.json")) << signal;
    }
}
#endif

}  // namespace
}  // namespace velmora::server::supervisor
