// The instance lock in-process and against real peers: util-linux flock, and a second
// velmora-server run in the same folder, before and after the first is killed.
#include <gtest/gtest.h>

#include "child_process.hpp"
#include "server_folder.hpp"
#include "velmora/server/supervisor/instance_lock.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::supervisor {
namespace {

// The inner block ends the life of `first`, so the last acquire below can only succeed if its
// destructor gave the lock up. The refused second attempt comes from the same process, so the lock
// has to conflict between two holders in one process too, not just between processes.
TEST(InstanceLock, is_exclusive_creates_its_folder_and_is_released_by_dropping_it) {
    testing::TempDir dir;
    const auto folder = dir / "srv";
    std::filesystem::create_directory(folder);
    {
        auto first = InstanceLock::try_acquire(folder);
        ASSERT_TRUE(first) << first.error();
        // `srv` was created empty, so `.velmora` and the lock file in it can only come from
        // try_acquire.
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / ".velmora" / "lock"));
        auto second = InstanceLock::try_acquire(folder);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().message, "a server is already running in " + folder.string());
    }
    EXPECT_TRUE(InstanceLock::try_acquire(folder));
}

TEST(InstanceLock, names_the_folder_it_cannot_make) {
    testing::TempDir dir;
    testing::write_file(dir / "file", "");
    // A regular file stands where the server folder should be, so `.velmora` can't be created
    // below it. The expected text takes the system's own wording from std::make_error_code rather
    // than a literal, as that differs between platforms.
    auto lock = InstanceLock::try_acquire(dir / "file");
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().message, (dir / "file" / ".velmora").string() + ": " +
                                        std::make_error_code(std::errc::not_a_directory).message());
}

TEST(InstanceLock, a_running_server_holds_it_against_flock_and_a_second_run) {
    if (!testing::have_program("flock")) VELMORA_PEER_MISSING() << "needs util-linux flock";
    testing::TempDir dir;
    make_server_folder(dir.path());
    const auto folder = dir.path().string();
    const auto lock_file = (dir / ".velmora" / "lock").string();
    const auto settings = testing::read_file(dir / "server.toml");
    auto first =
        test_engine::ChildProcess::start({VELMORA_SERVER_PROGRAM, "--dir", folder, "run"}, {});
    ASSERT_TRUE(first) << first.error();
    std::string seen;
    // The peers may only try once the server is known to be up, or they could get in before it
    // holds the lock. `seen` collects the output for the failure message.
    ASSERT_TRUE(first->read_stdout_until("/INFO]: Done (", &seen)) << seen;

    // With -n flock gives up at once with exit code 1 instead of waiting. Had the lock been free,
    // `true` would have run and given 0.
    EXPECT_EQ(testing::run_process({"flock", "-n", "-x", lock_file, "true"}).exit_code, 1);
    const auto second = testing::run_process({VELMORA_SERVER_PROGRAM, "--dir", folder, "run"});
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.err, "velmora-server: a server is already running in " + folder + "\n");
    EXPECT_EQ(second.out, "");

    first->kill_now();  // kill -9: nothing of ours runs on the way out
    // Reaping the child first matters: the kernel drops the lock when the dying process's
    // descriptors are closed, and kill alone doesn't wait for that.
    first->wait();
    EXPECT_EQ(testing::run_process({"flock", "-n", "-x", lock_file, "true"}).exit_code, 0)
        << "the system released the lock of the killed server";
    EXPECT_EQ(testing::read_file(dir / "server.toml"), settings);

    // The lock file is still on disk after the kill, so this run shows that a leftover file
    // without a holder doesn't block a start.
    auto again =
        test_engine::ChildProcess::start({VELMORA_SERVER_PROGRAM, "--dir", folder, "run"}, {});
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->read_stdout_until("/INFO]: Done ("));
    ASSERT_TRUE(again->write_stdin("stop\n"));
    EXPECT_EQ(again->wait(), 0);
}

}  // namespace
}  // namespace velmora::server::supervisor
