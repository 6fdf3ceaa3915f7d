// Folder handles and shared locks against the real peers: flock(1) takes the same locks from
// another process, stat(1) reports the identity the lease names are made from.
#include "velmora/platform/folder_handle.hpp"

#include <array>

#include <filesystem>

#include <gtest/gtest.h>

#include "velmora/platform/process.hpp"

#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using testing::run_process;
using testing::TempDir;

TEST(FolderHandle, walks_a_path_name_by_name_and_refuses_a_link_anywhere_in_it) {
    TempDir dir;
    fs::create_directories(dir / "real/inner");
    fs::create_directory_symlink(dir / "real", dir / "link");
    // The temporary folder's own path may run through a link on some systems, and the walk would
    // refuse that one. The canonical path leaves `link` as the only link it can meet.
    const auto base = fs::canonical(dir.path());
    EXPECT_TRUE(FolderHandle::open_nofollow(base / "real" / "inner").has_value());
    // The link once in the middle of the path and once as its last name: refusing only a final
    // link, as a plain O_NOFOLLOW open does, would miss the first.
    for (const auto& path : {base / "link" / "inner", base / "link"}) {
        auto opened = FolderHandle::open_nofollow(path);
        ASSERT_FALSE(opened.has_value()) << path;
        EXPECT_TRUE(is_link_refusal(opened.error())) << opened.error().message();
    }
    EXPECT_FALSE(FolderHandle::open_nofollow("relative/path").has_value());
}

TEST(FolderHandle, identity_is_the_volume_and_file_index_stat_reports) {
    if (!testing::have_program("stat")) VELMORA_PEER_MISSING() << "stat is not installed";
    TempDir dir;
    auto folder = FolderHandle::open(dir.path());
    ASSERT_TRUE(folder.has_value());
    const auto id = folder->identity();
    ASSERT_TRUE(id.has_value());
    // %d is the device number in decimal and %i the inode number; stat ends its line with a
    // newline, hence the one in the expected text.
    const auto stat = run_process({"stat", "-c", "%d:%i", dir.path().string()});
    EXPECT_EQ(std::to_string(id->volume) + ":" + std::to_string(id->index) + "\n", stat.out);
    // This holds only while the temporary folder is on a local disk; on a network mount the test
    // would fail here.
    EXPECT_EQ(folder->drive_kind().value(), DriveKind::local);
}

TEST(SharedFileLock, shares_with_other_readers_and_is_refused_at_once_while_held_exclusively) {
    if (!testing::have_program("flock"))
        VELMORA_PEER_MISSING() << "flock (util-linux) is not installed";
    TempDir dir;
    auto folder = FolderHandle::open(dir.path());
    ASSERT_TRUE(folder.has_value());
    ASSERT_TRUE(folder->create_child_file("gate").has_value());
    // Creation is exclusive: a second call reports the existing file instead of opening it.
    EXPECT_EQ(folder->create_child_file("gate").error(), std::errc::file_exists);
    const auto gate = (dir / "gate").string();
    {
        // The lock lasts as long as `held`, so the end of this block releases it. The exclusive
        // flock after the block depends on that.
        auto held = SharedFileLock::open_and_lock(*folder, "gate");
        ASSERT_TRUE(held.has_value()) << held.error().message();
        // With -n, flock exits with 1 at once if it can't get the lock; otherwise it passes on the
        // exit code of `true`, which is 0.
        EXPECT_EQ(run_process({"flock", "-s", "-n", gate, "true"}).exit_code, 0);
        EXPECT_EQ(run_process({"flock", "-x", "-n", gate, "true"}).exit_code, 1);
    }
    EXPECT_EQ(run_process({"flock", "-x", "-n", gate, "true"}).exit_code, 0);

    // Another process holding it exclusively: refused at once, not waited for.
    ProcessLaunch invocation;
    invocation.program = "/bin/sh";
    // flock runs its command as a child that inherits the locked file, so killing flock alone
    // would leave the sleeper holding the lock. A group of their own lets kill_group end both.
    invocation.creation_flags = create_new_process_group;
    // The echo runs only once flock has the lock, so its output is the signal that the file is
    // held.
    invocation.args = {"-c", "exec flock -x -n " + gate + " sh -c 'echo held; exec sleep 30'"};
    auto holder = Child::spawn(invocation);
    ASSERT_TRUE(holder.has_value());
    std::array<std::byte, 16> line{};
    // "held" and a newline make 5 bytes. The read blocks until they come, which puts the lock
    // attempt below after the other process's lock without any sleep; a failed read becomes 0 and
    // doesn't match.
    ASSERT_EQ(holder->stdout_pipe.read_some(line).value_or(0), 5U);
    auto refused = SharedFileLock::open_and_lock(*folder, "gate");
    // A call that waited would get the lock when the 30 second sleep ended, and would fail here by
    // succeeding.
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(is_lock_refusal(refused.error())) << refused.error().message();
    ASSERT_TRUE(holder->kill_group().has_value());
    (void)holder->wait();
}

TEST(SharedFileLock, refuses_links_and_folders_where_a_plain_file_must_be) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    // The link leads to a plain file that could be locked, so the link itself is the only ground
    // for refusal.
    testing::write_file(dir / "target", "");
    fs::create_symlink(dir / "target", dir / "link");
    auto folder = FolderHandle::open(dir.path());
    ASSERT_TRUE(folder.has_value());
    auto link = SharedFileLock::open_and_lock(*folder, "link");
    ASSERT_FALSE(link.has_value());
    EXPECT_TRUE(is_link_refusal(link.error())) << link.error().message();
    EXPECT_EQ(SharedFileLock::open_and_lock(*folder, "folder").error(), std::errc::is_a_directory);
    // A link is never created through either.
    EXPECT_EQ(folder->create_child_file("link").error(), std::errc::file_exists);
    // The same rule by full path instead of by folder handle: the link occupies the name, wherever
    // it leads.
    EXPECT_EQ(create_new_file(dir / "link").error(), std::errc::file_exists);
}

}  // namespace
}  // namespace velmora::platform
