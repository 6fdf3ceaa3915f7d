// The stop, start and restart requests: which flags each sets, in which phase, and the
// refusal of a start while the game is not stopped.
#include <gtest/gtest.h>

#include "velmora/server/api/api_router.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::api {
namespace {

// The expected request flags in the order the table spells them: {true, false, true} means stop
// and shutdown are set and restart is not.
struct Flags {
    bool stop, restart, shutdown;
};

TEST(GameControlRoutes, each_request_sets_its_flags_or_is_refused) {
    struct Case {
        const char* path;
        Phase phase;
        int status;
        Flags flags;
    };
    // Start and restart raise the same flag; what differs is that start is refused with 409 unless
    // the phase is stopped. A stop is accepted even when the game is already stopped, and it also
    // asks for shutdown.
    const Case cases[] = {
        {"/api/v1/stop", Phase::running, 200, {true, false, true}},
        {"/api/v1/stop", Phase::stopped, 200, {true, false, true}},
        {"/api/v1/restart", Phase::running, 200, {false, true, false}},
        {"/api/v1/restart", Phase::stopped, 200, {false, true, false}},
        {"/api/v1/start", Phase::stopped, 200, {false, true, false}},
        {"/api/v1/start", Phase::running, 409, {false, false, false}},
        {"/api/v1/start", Phase::restarting, 409, {false, false, false}},
    };
    for (const auto& c : cases) {
        // The requests leave their flags set on the state, so every case gets a new one; otherwise
        // a refused start could see the flag of an earlier restart.
        testing::TempDir dir;
        auto state =
            ServerState::create(dir.path(), std::nullopt, {.print = [](std::string_view) {}});
        // Has to come before the request, because the answer to a start depends on the phase at
        // that moment.
        state->set_phase(c.phase);
        const auto answer = route_api_request(
            state, http::HttpRequest{
                       .method = "POST", .path = c.path, .query = {}, .headers = {}, .body = {}});
        EXPECT_EQ(answer.status, c.status) << c.path;
        if (c.status == 200)
            EXPECT_EQ(answer.body, R"({"ok":true})");
        else
            EXPECT_EQ(answer.body, R"({"error":"the game isn't stopped right now"})");
        EXPECT_EQ(state->stop_requested.load(), c.flags.stop) << c.path;
        EXPECT_EQ(state->restart_requested.load(), c.flags.restart) << c.path;
        EXPECT_EQ(state->shutdown_requested.load(), c.flags.shutdown) << c.path;
    }
}

TEST(GameControlRoutes, other_methods_on_their_paths_are_the_wrong_method) {
    testing::TempDir dir;
    auto state = ServerState::create(dir.path(), std::nullopt, {.print = [](std::string_view) {}});
    // All three requests share one state, so the check after the loop covers the GETs on start and
    // restart together.
    for (const char* path : {"/api/v1/stop", "/api/v1/start", "/api/v1/restart"}) {
        const auto answer = route_api_request(
            state, http::HttpRequest{
                       .method = "GET", .path = path, .query = {}, .headers = {}, .body = {}});
        EXPECT_EQ(answer.status, 405) << path;
    }
    EXPECT_FALSE(state->restart_requested.load());
}

}  // namespace
}  // namespace velmora::server::api
