// Talking to the running game: only while it runs, and passing its errors on.
#include "velmora/server/admin/running_game.hpp"

#include <gtest/gtest.h>

#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::admin {
namespace {

using json = nlohmann::json;

// A game connection that records the lines it is sent and answers from a script.
class ScriptedGame : public GameConnection {
  public:
    explicit ScriptedGame(std::expected<json, std::string> reply) : reply_(std::move(reply)) {}
    std::expected<json, std::string> request(std::string_view line) override {
        // Copies the text, since the view need not outlive the call.
        lines.emplace_back(line);
        // Returns a copy and keeps the original, so repeated requests get the same answer.
        return reply_;
    }
    std::vector<std::string> lines;

  private:
    std::expected<json, std::string> reply_;
};

// The member order matters: the initializer of `state` uses `dir` and `clock`, so both must be
// declared before it. Members are destroyed in reverse, so the folder and the clock also outlast
// the fixture's own hold on the state.
struct Fixture {
    velmora::testing::TempDir dir;
    velmora::testing::ManualClock clock;
    std::shared_ptr<ServerState> state = [this] {
        ServerState::Options options;
        options.clock = &clock;
        options.print = [](std::string_view) {};
        return ServerState::create(dir.path(), std::nullopt, options);
    }();
};

TEST(RunningGame, ConnectsOnlyWhileTheGameRuns) {
    struct Case {
        Phase phase;
        // A plain function pointer is enough because neither connector captures anything; the
        // unary plus below turns each lambda into one.
        std::expected<std::unique_ptr<GameConnection>, std::string> (*connect)();
        int connects;
        std::string error;  // empty: the connection comes back
    };
    const auto reachable = +[]() -> std::expected<std::unique_ptr<GameConnection>, std::string> {
        return std::make_unique<ScriptedGame>(json::object());
    };
    const auto refused = +[]() -> std::expected<std::unique_ptr<GameConnection>, std::string> {
        return std::unexpected(std::string("the engine refused the token"));
    };
    // The starting and stopping rows get a connector that would succeed, so only the phase can
    // cause their refusal, and 0 connects shows that the phase is checked before the connector is
    // called. The refused row does call it once, and its text is appended after "the game didn't
    // answer: ".
    const Case cases[] = {
        {Phase::starting, reachable, 0, "the game isn't running right now"},
        {Phase::stopping, reachable, 0, "the game isn't running right now"},
        {Phase::running, refused, 1, "the game didn't answer: the engine refused the token"},
        {Phase::running, reachable, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        Fixture f;
        f.state->set_phase(c.phase);
        int connects = 0;
        std::filesystem::path asked;
        // Wraps the row's connector to count the calls and keep the folder it was given, which
        // must be the state's own.
        auto got = connect_running_game(*f.state, [&](const std::filesystem::path& folder) {
            ++connects;
            asked = folder;
            return c.connect();
        });
        EXPECT_EQ(connects, c.connects);
        if (c.error.empty()) {
            ASSERT_TRUE(got.has_value());
            EXPECT_NE(got->get(), nullptr);
            EXPECT_EQ(asked, f.dir.path());
        } else {
            ASSERT_FALSE(got.has_value());
            // Both kinds of failure, a game that isn't running and a connection that fails, give
            // the same status; only the message tells them apart.
            EXPECT_EQ(got.error().status, 409);
            EXPECT_EQ(got.error().message, c.error);
        }
    }
}

TEST(RunningGame, AsksForTheServerStatusAndPassesErrorRepliesOn) {
    ScriptedGame answering(json{{"tps", 20}});
    auto status = request_server_status(answering);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, json({{"tps", 20}}));
    EXPECT_EQ(answering.lines, std::vector<std::string>{"server-status"});

    // The game's own error is an answer; its readers decide what it means.
    ScriptedGame refusing(json{{"error", "busy"}});
    auto refused = request_server_status(refusing);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, json({{"error", "busy"}}));

    // Here the request itself fails, unlike the "busy" reply above, which arrived as JSON. That
    // makes it a 409 with the same prefix as a failed connect.
    ScriptedGame gone(std::unexpected(std::string("the connection ended")));
    auto failed = request_server_status(gone);
    // Must stop the test here, because calling error() on an expected that holds a value is
    // undefined.
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().status, 409);
    EXPECT_EQ(failed.error().message, "the game didn't answer: the connection ended");
}

}  // namespace
}  // namespace velmora::server::admin
