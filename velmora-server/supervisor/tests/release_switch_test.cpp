// A release switch made at a game start in a release layout: the world backed up and
// `current` moved, then either confirmed or rolled back with the world put back; a target
// without the program and a server outside a layout stay where they are.
#include <gtest/gtest.h>

#include "server_folder.hpp"
#include "velmora/server/supervisor/release_switch.hpp"
#include "velmora/server/update/release_root_lock.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::supervisor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A server folder and a release root side by side, on v1 with v0 as the release before. `server`
// and `layout` are built from `dir`, so it has to come first, and the state uses the clock and the
// lines, so it comes after them.
struct Switching {
    testing::TempDir dir;
    fs::path server = dir / "server";
    update::ReleaseLayout layout{dir / "velmora"};
    testing::ManualClock clock;
    std::vector<std::string> lines;
    std::shared_ptr<ServerState> state;
    server_launch::Settings settings;

    // With in_layout false the same releases are on disk, but the state isn't told about them, as
    // for a server started outside a layout.
    explicit Switching(bool in_layout = true) {
        make_server_folder(server);
        fs::create_directories(server / "world");
        testing::write_file(server / "world" / "level.dat", "v1 world");
        // v0 is a bare folder, enough to be listed and deleted as an old release. v1 and v2 also
        // get an empty program file, as a switch checks that its target holds one.
        fs::create_directories(layout.release_dir("v0"));
        for (const char* v : {"v1", "v2"}) {
            fs::create_directories(layout.release_dir(v));
            testing::write_file(layout.release_dir(v) / update::release_program_name(), "");
        }
        fs::create_directory_symlink(layout.release_dir("v1"), layout.root / "current");
        // `current` is a symlink, while `previous` is a text file with a line end, which
        // previous_version() leaves out.
        testing::write_file(layout.root / "previous", "v0\n");
        std::optional<update::ReleaseLayout> release;
        if (in_layout) release = layout;
        state = ServerState::create(server, release,
                                    {.clock = &clock, .print = [this](std::string_view line) {
                                         lines.emplace_back(line);
                                     }});
        auto loaded = server_launch::Settings::load(server);
        // EXPECT rather than ASSERT, because ASSERT returns from the function and can't be used in
        // a constructor. So the result is checked again before it is used.
        EXPECT_TRUE(loaded);
        if (loaded) settings = *loaded;
    }

    // Files the request in the update status and then runs the step made at a game start. A value
    // comes back only if `current` was moved; the test then has to confirm it or roll it back.
    std::optional<ReleaseSwitch> ask(std::string version, std::chrono::nanoseconds limit = 300s) {
        state->change_update_status([&](UpdateStatus& u) {
            u.pending_switch = PendingSwitch{std::move(version), limit};
        });
        return apply_pending_restore_or_switch(*state, settings);
    }
    UpdateStatus update() const { return state->update_status_snapshot(); }
};

TEST(ReleaseSwitch, a_confirmed_switch_stays_on_the_new_release) {
    Switching f;
    // 100000 seconds is over the cap of 86400, one day, so the limit is cut to that. The manual
    // clock doesn't move by itself, so the deadline is exactly now plus the capped limit.
    const auto made = f.ask("v2", 100000s);
    ASSERT_TRUE(made) << f.lines.back();
    EXPECT_EQ(made->from, "v1");
    EXPECT_EQ(made->to, "v2");
    EXPECT_EQ(made->previous, "v0");
    EXPECT_EQ(made->limit, 86400s) << "capped";
    EXPECT_EQ(made->deadline, f.clock.now() + 86400s);
    EXPECT_EQ(made->keep, 1u);
    EXPECT_TRUE(fs::exists(f.server / "backups" / made->backup));
    EXPECT_NE(made->backup.find("before-v2"), std::string::npos) << made->backup;
    EXPECT_EQ(f.layout.current_version(), "v2");
    // `previous` now names v1. The older v0 lives on only in made->previous, which a rollback
    // needs to put the file back.
    EXPECT_EQ(f.layout.previous_version(), "v1");
    // The switch is still open here: `busy` stays set until it is confirmed or rolled back.
    EXPECT_EQ(f.update().busy, "Starting the game on v2");

    Switching g;
    const auto confirmed = g.ask("v2");
    ASSERT_TRUE(confirmed);
    // Confirming ends the update: it clears `busy` and records the outcome. With keep at 1, v0 is
    // the one old release that stays besides the previous v1.
    confirm_switch(*g.state, *confirmed);
    EXPECT_TRUE(g.update().last_ok);
    EXPECT_EQ(g.update().last_text, "Now on v2 (was v1): the game is up") << "v0 is kept";
    EXPECT_FALSE(g.update().busy);
    EXPECT_EQ(g.layout.current_version(), "v2");
}

TEST(ReleaseSwitch, a_confirmed_switch_prunes_old_releases_beyond_keep) {
    Switching f;
    // The root now holds v0, v0.1, v0.2, v1 and v2. After the switch v2 is current and v1
    // previous, and neither counts towards keep. Of the other three, keep 1 leaves the newest,
    // v0.2, so v0.1 and v0 are deleted.
    for (const char* v : {"v0.1", "v0.2"}) fs::create_directories(f.layout.release_dir(v));
    const auto made = f.ask("v2");
    ASSERT_TRUE(made);
    confirm_switch(*f.state, *made);
    EXPECT_TRUE(f.update().last_ok);
    EXPECT_EQ(f.update().last_text,
              "Now on v2 (was v1): the game is up. Deleted old releases: v0.1, v0");
    for (const char* v : {"v0.2", "v1", "v2"})
        EXPECT_TRUE(fs::exists(f.layout.release_dir(v))) << v;
    EXPECT_NE(std::ranges::find_if(f.lines,
                                   [](const std::string& l) {
                                       return l.find(
                                                  "[Supervisor/INFO]: Now on v2 (was v1): the "
                                                  "game is up. Deleted old releases") !=
                                              std::string::npos;
                                   }),
              f.lines.end());

    // With keep 0 every old release but the previous goes.
    Switching g;
    const auto again = g.ask("v2");
    ASSERT_TRUE(again);
    auto kept = *again;
    // Set on a copy, as the result is const. Even with 0 the previous release v1 stays, since a
    // way back is still needed.
    kept.keep = 0;
    confirm_switch(*g.state, kept);
    EXPECT_EQ(g.update().last_text, "Now on v2 (was v1): the game is up. Deleted old releases: v0");

    // Another update under way may be installing a release: nothing is pruned meanwhile.
    Switching h;
    const auto busy = h.ask("v2");
    ASSERT_TRUE(busy);
    // Holding the root's lock stands in for another update. It has to be a named variable, as a
    // temporary would let the lock go before confirm_switch runs.
    const auto other_update = update::ReleaseRootLock::try_take(h.layout.root);
    ASSERT_TRUE(other_update) << other_update.error();
    auto none_kept = *busy;
    // Keep 0 would delete v0, so finding it afterwards shows that the pruning was skipped. The
    // switch itself still counts as a success.
    none_kept.keep = 0;
    confirm_switch(*h.state, none_kept);
    EXPECT_TRUE(h.update().last_ok);
    EXPECT_EQ(h.update().last_text,
              "Now on v2 (was v1): the game is up. Old releases are kept while another update is "
              "under way");
    EXPECT_TRUE(fs::exists(h.layout.release_dir("v0")));
}

TEST(ReleaseSwitch, a_missed_switch_goes_back_with_the_world_it_left) {
    Switching f;
    const auto made = f.ask("v2");
    ASSERT_TRUE(made);
    // What the new release did to the world after the backup. The rollback must replace it with
    // "v1 world" but also keep it, as it may hold play from v2.
    testing::write_file(f.server / "world" / "level.dat", "v2 world");
    roll_back_failed_switch(*f.state, f.settings, *made, "the game wasn't up in time");

    EXPECT_EQ(f.layout.current_version(), "v1");
    // Both pointers go back. Had `previous` stayed at v1, it would name the same release as
    // `current`.
    EXPECT_EQ(f.layout.previous_version(), "v0") << "as before the switch";
    EXPECT_EQ(testing::read_file(f.server / "world" / "level.dat"), "v1 world");
    const auto u = f.update();
    EXPECT_FALSE(u.last_ok);
    EXPECT_FALSE(u.busy);
    ASSERT_TRUE(u.last_text);
    const std::string head =
        "Rolled back to v1: v2 didn't come up (the game wasn't up in time); the world is back as "
        "it was before the switch (the one v2 left is in ";
    EXPECT_EQ(u.last_text->substr(0, head.size()), head) << *u.last_text;
    // The text ends with the path and a closing bracket. Leaving out the head and that one last
    // character gives the folder where the world left by v2 is kept.
    const auto kept = u.last_text->substr(head.size(), u.last_text->size() - head.size() - 1);
    EXPECT_EQ(testing::read_file(fs::path(kept) / "level.dat"), "v2 world") << kept;
    EXPECT_NE(std::ranges::find_if(
                  f.lines,
                  [](const std::string& l) {
                      return l.find(
                                 "[Supervisor/ERROR]: The game on v2 didn't come up (the game "
                                 "wasn't up in time): going back to v1") != std::string::npos;
                  }),
              f.lines.end());
}

TEST(ReleaseSwitch, a_switch_that_cannot_be_made_leaves_current_and_says_why) {
    {
        Switching f;
        // v9 has no folder in the layout. The target is checked only after the backup is made,
        // which is why a backup exists although nothing was switched.
        EXPECT_FALSE(f.ask("v9"));
        EXPECT_EQ(f.layout.current_version(), "v1");
        EXPECT_EQ(f.update().last_text, fmt::format("Stayed on v1: {} holds no velmora-server",
                                                    f.layout.release_dir("v9").string()));
        // Read as raw text with its line end, to show that the file wasn't rewritten.
        EXPECT_EQ(testing::read_file(f.layout.root / "previous"), "v0\n");
        EXPECT_TRUE(fs::exists(f.server / "backups")) << "the backup taken before stays";
        EXPECT_FALSE(f.ask("v9")) << "one-shot";
        // Each call of ask files a new request, and both failed ones count as finished.
        EXPECT_EQ(f.update().finished, 2u);
    }
    {
        Switching f(false);
        EXPECT_FALSE(f.ask("v2"));
        EXPECT_EQ(f.update().last_text, "Not updated: this velmora-server wasn't installed");
    }
    {
        Switching f;
        // Without a world the backup fails. It comes before `current` is moved, so the server
        // stays on v1 and never runs a new release without a world to go back to.
        fs::remove_all(f.server / "world");
        EXPECT_FALSE(f.ask("v2"));
        // rfind with position 0 matches only at the start, so this checks the beginning of the
        // text and leaves the reason for the failure open.
        EXPECT_EQ(f.update().last_text->rfind("Stayed on v1: the backup failed: ", 0), 0u)
            << *f.update().last_text;
        EXPECT_EQ(f.layout.current_version(), "v1");
    }
}

}  // namespace
}  // namespace velmora::server::supervisor
