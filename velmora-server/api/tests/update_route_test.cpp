// POST /api/v1/update: the timeout as the body gives it, a switch handed over only for an
// installed release, and the refusals that leave `busy` as it was.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "code_host.hpp"
#include "velmora/server/api/update_route.hpp"
#include "velmora/server/update/release_root_lock.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::api {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks both ways a release switch is asked for: a POST naming an installed tag, judged by the
// folders on disk, and an update whose thread downloads from a loopback host. Both report through
// the ServerState, which the tests read as snapshots. Success shows as a pending switch, a busy
// text and restart_requested; any other end of the thread shows as a raised `finished` with
// last_ok and last_text. Cases don't share a fixture, because a pending switch keeps its state
// busy and the next request would be refused.
struct Installed {
    testing::TempDir dir;
    std::shared_ptr<ServerState> state;

    // With in_layout false the folders still exist but the state gets no layout, so a refusal of
    // v2 comes from the missing layout and not from a missing release.
    explicit Installed(bool in_layout = true) {
        fs::create_directories(dir / "velmora" / "releases" / "v2");
        fs::create_directories(dir / "velmora" / "releases" / ".v2.unpacking");
        std::optional<update::ReleaseLayout> layout;
        if (in_layout) layout = update::ReleaseLayout{dir / "velmora"};
        state = ServerState::create(dir.path(), layout, {.print = [](std::string_view) {}});
    }
    // Calls the handler directly, without a socket, so status and body are what the route itself
    // returns.
    http::HttpResponse post(std::string body) {
        return update_route(state, http::HttpRequest{.method = "POST",
                                                     .path = "/api/v1/update",
                                                     .query = {},
                                                     .headers = {},
                                                     .body = std::move(body)});
    }
};

TEST(UpdateRoute, hands_an_installed_release_to_the_game_loop_with_the_timeout_read) {
    struct Case {
        const char* body;
        std::chrono::seconds timeout;
    };
    // Whole numbers from 0 up are clamped to 1 s through 86400 s: 0 becomes 1 and 100000 becomes
    // 86400. A negative, fractional or string timeout is not clamped but treated like a missing
    // one, so -5 gives 300 s and not 1 s.
    const Case cases[] = {
        {R"({"tag": "v2"})", 300s},
        {R"({"tag": "v2", "timeout": 0})", 1s},
        {R"({"tag": "v2", "timeout": 100000})", 86400s},
        {R"({"tag": "v2", "timeout": 45})", 45s},
        {R"({"tag": "v2", "timeout": -5})", 300s},
        {R"({"tag": "v2", "timeout": 2.5})", 300s},
        {R"({"tag": "v2", "timeout": "60"})", 300s},
    };
    for (const auto& c : cases) {
        Installed f;
        const auto answer = f.post(c.body);
        EXPECT_EQ(answer.status, 200) << c.body;
        EXPECT_EQ(answer.body, R"({"ok":true})");
        const auto update = f.state->update_status_snapshot();
        // Must stop the test here on failure, as the next lines dereference pending_switch.
        ASSERT_TRUE(update.pending_switch) << c.body;
        EXPECT_EQ(update.pending_switch->version, "v2");
        EXPECT_EQ(update.pending_switch->uptime_limit, c.timeout) << c.body;
        EXPECT_EQ(update.busy, "Restarting the game on v2");
        EXPECT_TRUE(f.state->restart_requested.load());
    }
}

TEST(UpdateRoute, refuses_what_it_cannot_switch_to_and_leaves_busy_as_it_was) {
    struct Case {
        const char* body;
        std::string_view error;
    };
    using namespace std::string_view_literals;
    // Below `releases`, ".." names the layout root, "" names `releases` itself and ".v2.unpacking"
    // is a folder the fixture made, so merely asking whether the folder exists would accept all
    // three.
    const Case cases[] = {
        {R"({"tag": "v3"})", "v3 isn't installed (`velmora-server update` downloads it)"},
        {R"({"tag": "../velmora/releases/v2"})",
         "../velmora/releases/v2 isn't installed (`velmora-server update` downloads it)"},
        {R"({"tag": ".."})", ".. isn't installed (`velmora-server update` downloads it)"},
        {R"({"tag": ".v2.unpacking"})",
         ".v2.unpacking isn't installed (`velmora-server update` downloads it)"},
        {R"({"tag": ""})", " isn't installed (`velmora-server update` downloads it)"},
        // The system reads a path only up to a NUL: "v2" would be the folder looked at.
        {R"({"tag": "v2\u0000"})", "v2\0 isn't installed (`velmora-server update` downloads it)"sv},
        {R"({"tag": "v2\u0000/../v2"})",
         "v2\0/../v2 isn't installed (`velmora-server update` downloads it)"sv},
    };
    for (const auto& c : cases) {
        Installed f;
        const auto answer = f.post(c.body);
        EXPECT_EQ(answer.status, 409) << c.body;
        // Parsed first, so the comparison sees the decoded text, NUL included, and not its JSON
        // escapes.
        EXPECT_EQ(nlohmann::json::parse(answer.body).at("error"), c.error) << c.body;
        const auto update = f.state->update_status_snapshot();
        EXPECT_FALSE(update.busy) << c.body;
        EXPECT_FALSE(update.pending_switch) << c.body;
        EXPECT_FALSE(f.state->restart_requested.load());
    }

    // The first switch stays pending, so even the same installed tag is refused, with the current
    // busy text as the reason.
    Installed busy;
    ASSERT_EQ(busy.post(R"({"tag": "v2"})").status, 200);
    const auto again = busy.post(R"({"tag": "v2"})");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(nlohmann::json::parse(again.body).at("error"),
              "an update is under way: Restarting the game on v2");

    Installed outside(false);
    EXPECT_EQ(nlohmann::json::parse(outside.post(R"({"tag": "v2"})").body).at("error"),
              "this velmora-server wasn't installed by install.sh or install.ps1: no updates");
}

// A server installed on v1 whose update thread asks the loopback code host.
struct Updating {
    // Members are destroyed last to first: the lock and this reference to the state go before the
    // folder and the host. `layout` is built from `dir` and must stay declared after it.
    update::testing_host::CodeHost host;
    testing::TempDir dir;
    update::ReleaseLayout layout{dir / "velmora"};
    std::shared_ptr<ServerState> state;
    std::optional<update::ReleaseRootLock> other_update;

    Updating() {
        fs::create_directories(layout.release_dir("v1.0.0"));
        testing::write_file(layout.release_dir("v1.0.0") / "velmora-server", "v1");
        fs::create_directory_symlink(layout.release_dir("v1.0.0"), layout.root / "current");
        state = ServerState::create(dir.path(), layout, {.print = [](std::string_view) {}});
    }
    void publish(const std::string& tag, const std::string& program) {
        update::testing_host::make_zip(dir / "a.zip", {"velmora/velmora-server=" + program});
        host.publish_signed(tag, testing::read_file(dir / "a.zip"), true);
    }
    // No tag asks for the newest release; the 45 s come back as the switch's uptime_limit. Returns
    // before the download is over, hence outcome().
    std::expected<void, std::string> start() {
        return api_start_update(state, std::nullopt, 45s, host.view());
    }
    // Waits for the thread to finish the update or hand the switch over.
    UpdateStatus outcome() const {
        // Has no deadline: it relies on the update thread ending in one of these two ways.
        for (;;) {
            auto update = state->update_status_snapshot();
            if (update.finished > 0 || update.pending_switch) return update;
            std::this_thread::yield();
        }
    }
};

bool have_code_host_peers() {
    return testing::have_program("python3") && testing::have_program("openssl") &&
           testing::have_program("sha256sum");
}

TEST(UpdateThread, downloads_the_newest_release_and_hands_the_switch_to_the_game_loop) {
    if (!have_code_host_peers()) VELMORA_PEER_MISSING() << "needs python3, openssl and sha256sum";
    Updating f;
    f.publish("v1.1.0", "v1.1");
    ASSERT_TRUE(f.start());
    const auto again = f.start();
    ASSERT_FALSE(again);
    // Only the beginning is compared, because the busy text after it depends on how far the thread
    // has got.
    EXPECT_TRUE(again.error().starts_with("an update is under way: ")) << again.error();

    const auto update = f.outcome();
    ASSERT_TRUE(update.pending_switch) << update.last_text.value_or("");
    EXPECT_EQ(update.pending_switch->version, "v1.1.0");
    EXPECT_EQ(update.pending_switch->uptime_limit, 45s);
    EXPECT_EQ(update.busy, "Restarting the game on v1.1.0");
    EXPECT_TRUE(f.state->restart_requested.load());
    // The zip entry velmora/velmora-server lands directly in the release folder, without its
    // leading "velmora" folder.
    EXPECT_EQ(testing::read_file(f.layout.release_dir("v1.1.0") / "velmora-server"), "v1.1");
    EXPECT_TRUE(fs::is_empty(f.layout.root / "downloads")) << "the archive goes once unpacked";
}

TEST(UpdateThread, every_other_end_is_one_finished_update_with_its_result) {
    if (!have_code_host_peers()) VELMORA_PEER_MISSING() << "needs python3, openssl and sha256sum";
    struct Case {
        const char* what;
        std::function<void(Updating&)> arrange;
        bool ok;
        // Empty when the message has a part the table can't give; then only its beginning and end
        // are checked.
        std::string last;
    };
    const Case cases[] = {
        {"no release", [](Updating&) {}, false, "Not updated: no release  on GitHub"},
        {"already newest", [](Updating& f) { f.publish("v1.0.0", "same"); }, true,
         "Already on the newest release"},
        {"older", [](Updating& f) { f.publish("v0.9.0", "old"); }, true,
         "Already on the newest release"},
        {"archive without a program",
         [](Updating& f) {
             // Bypasses publish(), which would put a velmora-server into the archive.
             update::testing_host::make_zip(f.dir / "a.zip", {"readme=x"});
             f.host.publish_signed("v2.0.0", testing::read_file(f.dir / "a.zip"), true);
         },
         false, ""},
        {"download refused",
         [](Updating& f) {
             f.publish("v2.0.0", "v2");
             f.host.fault("/dl/v2.0.0/velmora-linux-x64.zip", 500);
         },
         false, "Not updated: downloading velmora-linux-x64.zip: HTTP status 500"},
        // A `velmora-server update` of its own, using the same names in the root.
        {"root held by another update",
         [](Updating& f) {
             f.publish("v2.0.0", "v2");
             // Kept in the fixture so the lock is still held during the second start below.
             f.other_update.emplace(update::ReleaseRootLock::try_take(f.layout.root).value());
         },
         false,
         "Not updated: another update is downloading or installing a release in {root}: try "
         "again once it is done"},
    };
    for (const auto& c : cases) {
        Updating f;
        c.arrange(f);
        ASSERT_TRUE(f.start()) << c.what;
        const auto update = f.outcome();
        EXPECT_FALSE(update.pending_switch) << c.what;
        EXPECT_EQ(update.finished, 1u) << c.what;
        EXPECT_EQ(update.last_ok, c.ok) << c.what;
        EXPECT_FALSE(update.busy) << c.what;
        if (!c.last.empty()) {
            auto last = c.last;
            // The temporary folder's path is known only at run time; 6 is the length of "{root}".
            if (const auto at = last.find("{root}"); at != std::string::npos)
                last.replace(at, 6, f.layout.root.string());
            EXPECT_EQ(update.last_text, last) << c.what;
        } else {
            EXPECT_TRUE(update.last_text->starts_with("Not updated: ")) << *update.last_text;
            EXPECT_TRUE(update.last_text->ends_with(" holds no velmora-server"))
                << *update.last_text;
        }
        EXPECT_FALSE(fs::exists(f.layout.release_dir("v2.0.0"))) << c.what;
        // The next request is taken.
        EXPECT_TRUE(f.start()) << c.what;
        (void)f.outcome();
        // `finished` is already 1, so outcome() returns at once; this loop waits for the second
        // update, which ends at 2 or with a switch.
        for (;;) {
            const auto next = f.state->update_status_snapshot();
            if (next.finished == 2 || next.pending_switch) break;
            std::this_thread::yield();
        }
    }
}

}  // namespace
}  // namespace velmora::server::api
