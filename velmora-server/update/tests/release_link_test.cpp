// The `current` folder link: replaced through current.switching, and left as it was when the
// replacement fails.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "immutable_file.hpp"
#include "velmora/server/update/release_layout.hpp"
#include "velmora/server/update/release_link.hpp"
#include "velmora/testing/durable_step_faults.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::update {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    testing::write_file(file, text);
}

TEST(SwitchCurrentLink, replaces_the_link_and_never_what_it_named) {
    testing::TempDir dir;
    for (const char* v : {"a", "b"}) write(dir / v / "file", v);
    const auto link = dir / "current";
    ASSERT_TRUE(switch_current_link(link, dir / "a")) << "no link before";
    EXPECT_EQ(testing::read_file(link / "file"), "a");
    ASSERT_TRUE(switch_current_link(link, dir / "b"));
    EXPECT_EQ(testing::read_file(link / "file"), "b");
    EXPECT_EQ(testing::read_file(dir / "a" / "file"), "a");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "current.switching")));
}

TEST(SwitchCurrentLink, a_reader_never_finds_no_current_while_it_switches) {
    // The new link goes over the old in one rename, so there is no instant without one.
    testing::TempDir dir;
    for (const char* v : {"a", "b"}) write(dir / v / "file", v);
    const auto link = dir / "current";
    ASSERT_TRUE(switch_current_link(link, dir / "a"));
    std::atomic<bool> done = false;
    std::atomic<int> missing = 0;
    std::thread reader([&] {
        while (!done.load()) {
            std::error_code ec;
            if (fs::symlink_status(link, ec).type() != fs::file_type::symlink) ++missing;
        }
    });
    bool switched = true;
    for (int i = 0; i < 300 && switched; ++i)
        switched = switch_current_link(link, dir / (i % 2 ? "a" : "b")).has_value();
    done = true;
    reader.join();
    EXPECT_TRUE(switched);
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(testing::read_file(link / "file"), "a");
}

TEST(SwitchCurrentLink, a_crash_at_any_step_leaves_the_old_link_or_the_new_one) {
    testing::TempDir dir;
    for (const char* v : {"a", "b"}) write(dir / v / "file", v);
    const auto link = dir / "current";
    ASSERT_TRUE(switch_current_link(link, dir / "a"));
    const auto runs = testing::stop_at_every_step(
        [&](platform::DurableSteps& steps) {
            if (!switch_current_link(link, dir / "b", steps)) std::exit(1);
        },
        [&](std::size_t n, bool finished) {
            ASSERT_EQ(fs::symlink_status(link).type(), fs::file_type::symlink) << n;
            const auto seen = testing::read_file(link / "file");
            EXPECT_TRUE(seen == "b" || (!finished && seen == "a")) << n << ": " << seen;
        });
    EXPECT_GE(runs, 2U) << "the rename and the folder sync are steps";
}

TEST(SwitchCurrentLink, a_failure_leaves_the_old_link) {
    testing::TempDir dir;
    for (const char* v : {"a", "b"}) write(dir / v / "file", v);
    const auto link = dir / "current";
    ASSERT_TRUE(switch_current_link(link, dir / "a"));

    // Something at current.switching that is no link and not empty can't be cleared away.
    write(dir / "current.switching" / "stuck", "");
    auto switched = switch_current_link(link, dir / "b");
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().code, std::make_error_code(std::errc::directory_not_empty));
    EXPECT_EQ(testing::read_file(link / "file"), "a");
    fs::remove_all(dir / "current.switching");

    // A `current` that is a real folder with files is not removed: the new link goes again.
    const auto folder = dir / "folder-current";
    write(folder / "file", "real");
    switched = switch_current_link(folder, dir / "b");
    ASSERT_FALSE(switched);
    EXPECT_EQ(testing::read_file(folder / "file"), "real");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "folder-current.switching")));

    // A folder we can't write to (immutable for root, whom permissions don't stop): the new
    // link can't even be made.
    const bool root = ::geteuid() == 0;
    const auto hold = [&](bool on) {
        if (root) return set_immutable(dir.path(), on);
        fs::permissions(dir.path(), fs::perms::owner_write,
                        on ? fs::perm_options::remove : fs::perm_options::add);
        return true;
    };
    if (!hold(true)) GTEST_SKIP() << "this file system can't make a folder immutable";
    switched = switch_current_link(link, dir / "b");
    ASSERT_TRUE(hold(false));
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().message, root ? "Operation not permitted" : "Permission denied");
    EXPECT_EQ(testing::read_file(link / "file"), "a");
}

}  // namespace
}  // namespace velmora::server::update
