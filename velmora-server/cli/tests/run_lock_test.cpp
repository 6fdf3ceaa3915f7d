// `run` takes its lock past a command's probe of it, and still refuses a folder whose lock
// another server keeps.
#include "run_lock.hpp"

#include <gtest/gtest.h>

#include "velmora/platform/joinable_thread.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::cli {
namespace {

using velmora::testing::ManualClock;

TEST(RunLock, waits_out_a_probe_that_holds_the_lock_for_a_moment) {
    velmora::testing::TempDir dir;
    auto probe = supervisor::InstanceLock::try_acquire(dir.path());
    ASSERT_TRUE(probe);
    ManualClock clock;
    std::expected<supervisor::InstanceLock, core::Error> taken =
        std::unexpected(core::Error("not yet"));
    auto runner = *platform::start_joinable_thread(
        "run-lock", [&] { taken = acquire_run_lock(dir.path(), clock); });
    // The start met the held lock and sleeps before its next try; the probe lets go.
    while (clock.sleeps() == 0) std::this_thread::yield();
    probe = std::unexpected(core::Error("released"));
    clock.advance(std::chrono::milliseconds(10));
    runner.join();
    EXPECT_TRUE(taken) << taken.error();
}

TEST(RunLock, a_lock_held_throughout_means_another_server_runs_here) {
    velmora::testing::TempDir dir;
    const auto server = supervisor::InstanceLock::try_acquire(dir.path());
    ASSERT_TRUE(server);
    ManualClock clock(ManualClock::Mode::auto_advance);
    const auto taken = acquire_run_lock(dir.path(), clock);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message, "a server is already running in " + dir.path().string());
    EXPECT_EQ(clock.sleeps(), 100) << "every 10 ms for a second";
}

}  // namespace
}  // namespace velmora::server::cli
