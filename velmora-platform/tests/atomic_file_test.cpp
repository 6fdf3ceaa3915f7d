// Atomic replacement: temporary names, kept permissions, and failures that leave the old file.
#include "velmora/platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <filesystem>

#include "velmora/platform/file.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace fs = std::filesystem;
using velmora::platform::next_temporary_sibling;
using velmora::platform::write_file_atomically;
using velmora::testing::read_file;
using velmora::testing::TempDir;

// Exercises write_file_atomically and the names of its temporary files against real folders. Each
// write test works in its own TempDir, and two of them count the folder's entries afterwards, so a
// temporary file left behind makes them fail. The first test only looks at names and writes
// nothing.
TEST(AtomicFile, temporary_names_carry_the_name_the_pid_and_a_rising_counter) {
    const auto pid = std::to_string(velmora::platform::process_id());
    const auto first = next_temporary_sibling(fs::path("dir") / "server.toml").filename().string();
    const auto second = next_temporary_sibling("other.txt").filename().string();
    const auto prefix = ".server.toml." + pid + ".";
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    // stoull stops at the dot before "tmp", so n is the counter alone.
    const auto n = std::stoull(first.substr(prefix.size()));
    EXPECT_EQ(first, prefix + std::to_string(n) + ".tmp");
    // The counter is shared by all targets: if the first name carried 7, this one must carry 8.
    // Another call between the two would break the test.
    EXPECT_EQ(second, ".other.txt." + pid + "." + std::to_string(n + 1) + ".tmp");
    // A path ending in a slash has an empty file name, so the dots before and after it meet.
    EXPECT_EQ(next_temporary_sibling("dir/").filename().string().rfind("..", 0), 0u);
}

TEST(AtomicFile, replaces_the_target_and_keeps_its_permissions) {
    TempDir dir;
    const auto target = dir / "server.toml";
    velmora::testing::write_file(target, "old");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(write_file_atomically(target, std::string_view("new bytes")));
    EXPECT_EQ(read_file(target), "new bytes");
    // The mask leaves only the read, write and execute bits to compare.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // One entry means that only the target is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

TEST(AtomicFile, a_failing_rename_leaves_the_old_target_and_no_temporary_file) {
    TempDir dir;
    const auto target = dir / "taken";
    // A folder in the target's place lets the temporary file be written beside it, so the failure
    // comes at the replacement step.
    fs::create_directory(target);
    velmora::testing::write_file(target / "inside", "x");  // a non-empty folder can't be replaced
    auto result = write_file_atomically(target, std::string_view("bytes"));
    ASSERT_FALSE(result);
    EXPECT_TRUE(fs::is_directory(target));
    // The count covers the top level only, where "taken" must be the sole entry; "inside" is not
    // counted.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

TEST(AtomicFile, a_missing_folder_is_an_error_value) {
    TempDir dir;
    auto result = write_file_atomically(dir / "no" / "such", std::string_view("x"));
    ASSERT_FALSE(result);
    // Comparing with std::errc matches by meaning, so the test does not depend on the system's own
    // error number.
    EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
}

// The permissions argument applies only when the target does not exist yet; the two halves check
// one case each.
TEST(AtomicFile, a_new_file_takes_the_permissions_asked_for_and_an_old_one_keeps_its_own) {
    TempDir dir;
    const auto secret = dir / "server.properties";
    ASSERT_TRUE(write_file_atomically(secret, std::string_view("rcon.password=x"),
                                      velmora::platform::owner_only_permissions));
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all,
              velmora::platform::owner_only_permissions);

    const auto shared = dir / "shared.txt";
    velmora::testing::write_file(shared, "old");
    // The group_read bit tells the cases apart: it would vanish if the argument overrode the old
    // file's permissions.
    fs::permissions(shared, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(write_file_atomically(shared, std::string_view("new"),
                                      velmora::platform::owner_only_permissions));
    EXPECT_EQ(fs::status(shared).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
