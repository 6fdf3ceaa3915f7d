// The update check against the loopback code host: one announcement per newer release, the
// announcement cleared once the newest is installed, and the thread's first look a minute in.
#include <gtest/gtest.h>

#include <thread>

#include "code_host.hpp"
#include "velmora/server/supervisor/update_check.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/missing_peer.hpp"

namespace velmora::server::supervisor {
namespace {

namespace fs = std::filesystem;
using update::testing_host::CodeHost;

// Sets up a server folder with a release layout, a loopback code host and a state whose printed
// lines are collected. The first test calls the check directly and moves the `current` link by
// hand to play an installation; the second runs the rounds on a thread and drives them with the
// manual clock. Results are read in two places: the release noted in the state, and the
// announcements among the printed lines. The last test needs no code host.
struct Installed {
    CodeHost host;
    testing::TempDir dir;
    update::ReleaseLayout layout{dir / "velmora"};
    testing::ManualClock clock;
    // Guarded by lines_mutex, as the state may print from the thread that runs the rounds.
    std::vector<std::string> lines;
    std::mutex lines_mutex;
    std::shared_ptr<ServerState> state;

    Installed() {
        // Both folders exist but `current` names v1.0.0, so v2.0.0 still counts as newer: the link
        // decides what is running, not which folders are there.
        for (const char* v : {"v1.0.0", "v2.0.0"}) fs::create_directories(layout.release_dir(v));
        fs::create_directory_symlink(layout.release_dir("v1.0.0"), layout.root / "current");
        state = ServerState::create(dir.path(), layout,
                                    {.clock = &clock, .print = [this](std::string_view line) {
                                         std::lock_guard lock(lines_mutex);
                                         lines.emplace_back(line);
                                     }});
    }
    // Keeps only the announcements and cuts off whatever stands before "Velmora ", so the
    // comparison doesn't depend on a prefix of the printed line.
    std::vector<std::string> announcements() {
        std::lock_guard lock(lines_mutex);
        std::vector<std::string> out;
        for (const auto& line : lines)
            if (line.find(" is out (") != std::string::npos)
                out.push_back(line.substr(line.find("Velmora ")));
        return out;
    }
};

bool have_peers() {
    return testing::have_program("python3") && testing::have_program("openssl") &&
           testing::have_program("sha256sum");
}

TEST(UpdateCheck, announces_each_newer_release_once_and_clears_it_once_installed) {
    // Comes before the fixture, because building that already creates the code host.
    if (!have_peers()) VELMORA_PEER_MISSING() << "needs python3, openssl and sha256sum";
    Installed f;
    const auto available = [&] { return f.state->update_status_snapshot().available; };
    check_for_update(*f.state, f.host.view());
    EXPECT_EQ(available(), std::nullopt) << "no release at all: nothing changes";

    f.host.publish_signed("v2.0.0", "two", true);
    check_for_update(*f.state, f.host.view());
    check_for_update(*f.state, f.host.view());
    EXPECT_EQ(available(), "v2.0.0");
    f.host.publish_signed("v2.1.0", "three", true);
    check_for_update(*f.state, f.host.view());
    EXPECT_EQ(available(), "v2.1.0");
    // Two looks found v2.0.0 but it appears once. Both lines name v1.0.0 as running, since the
    // link has not moved.
    EXPECT_EQ(f.announcements(),
              (std::vector<std::string>{
                  "Velmora v2.0.0 is out (this server runs v1.0.0): `velmora-server update` "
                  "installs it, and goes back by itself if it doesn't start",
                  "Velmora v2.1.0 is out (this server runs v1.0.0): `velmora-server update` "
                  "installs it, and goes back by itself if it doesn't start"}));

    // A look-up that fails keeps the announcement.
    f.host.fault("/repos/velmora/velmora/releases/tags/nightly", 500);
    check_for_update(*f.state, f.host.view());
    EXPECT_EQ(available(), "v2.1.0");
    // The look after the installation has to succeed: a failed one would keep v2.1.0 and hide
    // whether it gets cleared.
    f.host.fault("/repos/velmora/velmora/releases/tags/nightly", nullptr);

    fs::create_directories(f.layout.release_dir("v2.1.0"));
    // The old link has to go first, as creating a symlink fails where one already exists.
    fs::remove(f.layout.root / "current");
    fs::create_directory_symlink(f.layout.release_dir("v2.1.0"), f.layout.root / "current");
    check_for_update(*f.state, f.host.view());
    EXPECT_EQ(available(), std::nullopt);
    // Clearing prints no further announcement.
    EXPECT_EQ(f.announcements().size(), 2u);
}

TEST(UpdateCheck, the_thread_looks_first_a_minute_after_start_then_every_six_hours) {
    if (!have_peers()) VELMORA_PEER_MISSING() << "needs python3, openssl and sha256sum";
    Installed f;
    f.host.publish_signed("v2.0.0", "two", true);
    std::thread rounds([&, host = f.host.view()] { update_check_rounds(*f.state, host, 2); });
    // Waits until the thread has begun its nth sleep; time moved before that might not count
    // towards the sleep, and the thread would then stay asleep.
    const auto wait_sleeps = [&](int n) {
        while (f.clock.sleeps() < n) std::this_thread::yield();
    };
    wait_sleeps(1);
    f.clock.advance(std::chrono::seconds(59));
    EXPECT_EQ(f.host.requests(), "") << "nothing before a minute";
    f.clock.advance(std::chrono::seconds(1));
    wait_sleeps(2);  // the first look done, asleep for six hours
    EXPECT_EQ(f.state->update_status_snapshot().available, "v2.0.0");
    // Published while the thread sleeps after its first look, so only the second can find it.
    f.host.publish_signed("v3.0.0", "three", true);
    f.clock.advance(std::chrono::hours(6));
    // Nobody moves the clock from here on, so the second and last round must return without
    // sleeping again. Joining also makes sure its result is stored before it is read.
    rounds.join();
    EXPECT_EQ(f.state->update_status_snapshot().available, "v3.0.0");
}

TEST(UpdateCheck, only_empty_text_or_0_in_the_variable_keeps_it_on) {
    EXPECT_FALSE(update_check_turned_off(std::nullopt));
    EXPECT_FALSE(update_check_turned_off(""));
    EXPECT_FALSE(update_check_turned_off("0"));
    // The text is compared as it stands: "00", a space and even "false" turn the check off,
    // because none of them is exactly "0" or empty.
    for (const char* v : {"1", "yes", "00", " ", "false"})
        EXPECT_TRUE(update_check_turned_off(v)) << v;

    testing::TempDir dir;
    const auto outside =
        ServerState::create(dir.path(), std::nullopt, {.print = [](std::string_view) {}});
    EXPECT_FALSE(start_update_check(outside)) << "no release layout, no thread";
}

}  // namespace
}  // namespace velmora::server::supervisor
