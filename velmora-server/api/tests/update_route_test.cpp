// POST /api/v1/update: the timeout as the body gives it, a switch handed over only for an
// installed release, and the refusals that leave `busy` as it was.
#include <gtest/gtest.h>

#include "velmora/server/api/update_route.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::api {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Installed {
    testing::TempDir dir;
    std::shared_ptr<ServerState> state;

    explicit Installed(bool in_layout = true) {
        fs::create_directories(dir / "velmora" / "releases" / "v2");
        fs::create_directories(dir / "velmora" / "releases" / ".v2.unpacking");
        std::optional<update::ReleaseLayout> layout;
        if (in_layout) layout = update::ReleaseLayout{dir / "velmora"};
        state = ServerState::create(dir.path(), layout, {.print = [](std::string_view) {}});
    }
    HttpResponse post(std::string body) {
        return update_route(*state, HttpRequest{.method = "POST",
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
        {R"({})",
         "this velmora-server can't download releases yet: name an installed one with "
         "\"tag\""},
        {"not json",
         "this velmora-server can't download releases yet: name an installed one "
         "with \"tag\""},
    };
    for (const auto& c : cases) {
        Installed f;
        const auto answer = f.post(c.body);
        EXPECT_EQ(answer.status, 409) << c.body;
        EXPECT_EQ(nlohmann::json::parse(answer.body).at("error"), c.error) << c.body;
        const auto update = f.state->update_status_snapshot();
        EXPECT_FALSE(update.busy) << c.body;
        EXPECT_FALSE(update.pending_switch) << c.body;
        EXPECT_FALSE(f.state->restart_requested.load());
    }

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

}  // namespace
}  // namespace velmora::server::api
