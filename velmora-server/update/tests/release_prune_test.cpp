// Pruning old release folders: newest kept by the version order, and never the current, the
// previous, a dot folder, a link or the folder the program runs from; the line it logs.
#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include "immutable_file.hpp"
#include "velmora/server/update/release_layout.hpp"
#include "velmora/server/update/release_root_lock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::update {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    testing::write_file(file, text);
}

// A release tree in a temporary folder. `dir` must stay declared before `layout`, whose path is
// built from it, as members are initialised in the order they are declared.
struct Releases {
    testing::TempDir dir;
    ReleaseLayout layout{dir.path() / "velmora"};

    explicit Releases(std::initializer_list<const char*> versions) {
        for (const char* v : versions) {
            // An empty file is enough to stand for the program, and writing it creates the release
            // folder and the root on the way.
            write(layout.release_dir(v) / release_program_name(), "");
        }
    }
    // Call it once per tree, after the constructor has made the root: creating the `current` link
    // throws if one is there. `current` is a link, while `previous` is a text file holding the
    // name and a newline.
    void point(const char* current, std::optional<const char*> previous) {
        fs::create_directory_symlink(layout.release_dir(current), layout.root / "current");
        if (previous) write(layout.root / "previous", std::string(*previous) + "\n");
    }
    std::vector<std::string> left() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(layout.root / "releases"))
            names.push_back(e.path().filename().string());
        // A directory iterator gives no fixed order. This sort is by bytes, so v1.10.0 comes
        // before v1.9.0, unlike in the release order.
        std::ranges::sort(names);
        return names;
    }
};

TEST(PruneOld, keeps_the_newest_besides_current_and_previous) {
    struct Case {
        std::uint32_t keep;
        std::vector<std::string> deleted;
        std::vector<std::string> left;
    };
    // `keep` counts releases besides current v1.3.0 and previous v1.2.0, which leaves v1.1.0 and
    // v1.0.0 to choose from. Keeping 1 spares v1.1.0, the newer; keeping 0 deletes both, listed
    // newest first.
    const Case cases[] = {
        {1, {"v1.0.0"}, {"v1.1.0", "v1.2.0", "v1.3.0"}},
        {0, {"v1.1.0", "v1.0.0"}, {"v1.2.0", "v1.3.0"}},
        {2, {}, {"v1.0.0", "v1.1.0", "v1.2.0", "v1.3.0"}},
    };
    for (const auto& c : cases) {
        // A fresh tree for each case, since pruning deletes from it.
        Releases f{"v1.0.0", "v1.1.0", "v1.2.0", "v1.3.0"};
        f.point("v1.3.0", "v1.2.0");
        const auto pruned = f.layout.prune_old(c.keep, std::nullopt);
        EXPECT_EQ(pruned.deleted, c.deleted) << c.keep;
        EXPECT_TRUE(pruned.failures.empty());
        EXPECT_EQ(f.left(), c.left) << c.keep;
    }
    {
        // The version order, not the byte order, says which is old.
        Releases f{"v1.9.0", "v1.10.0", "v2026.1.1", "nightly-2026-01-01-abc", "v3.0.0"};
        f.point("v3.0.0", std::nullopt);
        const auto pruned = f.layout.prune_old(1, std::nullopt);
        // The current v3.0.0 is set aside, and the one place goes to the nightly as the newest.
        // The rest are listed newest first, so v1.10.0 ranks above v1.9.0, and v2026.1.1 ranks
        // lowest although its number is the largest.
        EXPECT_EQ(pruned.deleted, (std::vector<std::string>{"v1.10.0", "v1.9.0", "v2026.1.1"}));
        EXPECT_EQ(f.left(), (std::vector<std::string>{"nightly-2026-01-01-abc", "v3.0.0"}));
    }
}

TEST(PruneOld, keeps_everything_while_another_update_holds_the_root) {
    Releases f{"v1.0.0", "v1.1.0", "v1.2.0", "v1.3.0"};
    f.point("v1.3.0", "v1.2.0");
    {
        // Held until the block ends. The same call after the block then deletes, so it was the
        // lock alone that kept the releases.
        const auto other = ReleaseRootLock::try_take(f.layout.root);
        ASSERT_TRUE(other) << other.error();
        const auto pruned = f.layout.prune_old(0, std::nullopt);
        EXPECT_TRUE(pruned.other_update);
        EXPECT_TRUE(pruned.deleted.empty());
        EXPECT_EQ(log_release_prune(pruned),
                  "Old releases are kept while another update is under way");
        EXPECT_EQ(f.left(), (std::vector<std::string>{"v1.0.0", "v1.1.0", "v1.2.0", "v1.3.0"}));
    }
    const auto pruned = f.layout.prune_old(0, std::nullopt);
    EXPECT_FALSE(pruned.other_update);
    EXPECT_EQ(log_release_prune(pruned), "Deleted old releases: v1.1.0, v1.0.0");
}

TEST(PruneOld, never_touches_dot_folders_links_files_or_the_running_program) {
    Releases f{"v1.0.0", "v1.1.0", "v1.2.0", "v1.3.0"};
    f.point("v1.3.0", std::nullopt);
    fs::create_directories(f.layout.release_dir(".v1.4.0.unpacking"));
    fs::create_directories(f.layout.release_dir(".old"));
    const auto elsewhere = f.dir.path() / "elsewhere";
    write(elsewhere / "keep-me", "x");
    // If pruning followed this link, it would delete keep-me, which lies outside the releases.
    fs::create_directory_symlink(elsewhere, f.layout.release_dir("v0.1.0"));
    write(f.layout.release_dir("v0.2.0"), "a file");
    // v1.0.0 is the oldest and nothing is to be kept, so only being the running program's folder
    // can save it. The path is canonical, with links on the way to the temporary folder resolved.
    const auto running = fs::canonical(f.layout.release_dir("v1.0.0")) / release_program_name();

    const auto pruned = f.layout.prune_old(0, running);
    EXPECT_EQ(pruned.deleted, (std::vector<std::string>{"v1.2.0", "v1.1.0"}));
    EXPECT_EQ(f.left(), (std::vector<std::string>{".old", ".v1.4.0.unpacking", "v0.1.0", "v0.2.0",
                                                  "v1.0.0", "v1.3.0"}));
    EXPECT_EQ(testing::read_file(elsewhere / "keep-me"), "x");

    // The running program's own path is read when none is given; this test runs elsewhere.
    EXPECT_EQ(f.layout.prune_old(0).deleted, (std::vector<std::string>{"v1.0.0"}));
}

TEST(PruneOld, without_current_prunes_nothing_and_reports_each_failure) {
    Releases f{"v1.0.0", "v1.1.0", "v1.2.0"};
    // Without `current` there is no telling which release is in use, so even keeping 0 deletes
    // nothing.
    EXPECT_TRUE(f.layout.prune_old(0, std::nullopt).deleted.empty()) << "no current";
    EXPECT_EQ(f.left().size(), 3u);

    f.point("v1.2.0", std::nullopt);
    // v1.1.0 can't lose its program while that is held (immutable for root, whom permissions
    // don't stop; its folder read-only for others); v1.0.0 still goes.
    const auto held = f.layout.release_dir("v1.1.0") / release_program_name();
    // Returns whether the hold was set or lifted. Removing a file needs write permission on its
    // folder, not on the file, hence the parent path for ordinary users.
    const auto hold = [&](bool on) {
        if (::geteuid() == 0) return set_immutable(held, on);
        fs::permissions(held.parent_path(), fs::perms::owner_write,
                        on ? fs::perm_options::remove : fs::perm_options::add);
        return true;
    };
    if (!hold(true)) GTEST_SKIP() << "this file system can't make a file immutable";
    PruneResult pruned;
    {
        // Released however the prune ends, so the temporary folder can go.
        struct Release {
            decltype(hold)& release;
            ~Release() { EXPECT_TRUE(release(false)); }
        } guard{hold};
        // Assigned to a variable outside the block, so the result is checked after the guard has
        // lifted the hold.
        pruned = f.layout.prune_old(0, std::nullopt);
    }
    // An immutable file fails with EPERM, a folder without write permission with EACCES, and their
    // texts differ.
    const std::string why = ::geteuid() == 0 ? "Operation not permitted" : "Permission denied";
    // v1.1.0 is the newer and so comes first in the order, yet its failure doesn't stop v1.0.0
    // from being deleted.
    EXPECT_EQ(pruned.deleted, (std::vector<std::string>{"v1.0.0"}));
    EXPECT_EQ(pruned.failures, (std::vector<std::string>{"v1.1.0 (" + why + ")"}));
    EXPECT_EQ(log_release_prune(pruned.deleted, pruned.failures),
              "Deleted old releases: v1.0.0. Couldn't delete old releases: v1.1.0 (" + why + ")");
    EXPECT_EQ(f.left(), (std::vector<std::string>{"v1.1.0", "v1.2.0"}));
}

TEST(LogReleasePrune, joins_the_parts_it_has) {
    // With nothing deleted and nothing failed the line is empty.
    EXPECT_EQ(log_release_prune({}, {}), "");
    EXPECT_EQ(log_release_prune({"v1", "v2"}, {}), "Deleted old releases: v1, v2");
    EXPECT_EQ(log_release_prune({}, {"v1 (a)", "v2 (b)"}),
              "Couldn't delete old releases: v1 (a), v2 (b)");
}

}  // namespace
}  // namespace velmora::server::update
