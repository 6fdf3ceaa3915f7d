// One session's connection across several requests, as scripts and the MCP server use it:
// opened once, kept, and opened again after it was lost or fell out of step.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ctl_harness.hpp"
#include "velmora/ctl/session.hpp"

namespace velmora::ctl::testing {
namespace {

const std::string auth_line = std::string("auth ") + test_token;

struct Session {
    velmora::testing::TempDir dir;
    std::optional<ScriptedEngine> engine;
    ControlSession session;

    explicit Session(const char* scenario) {
        engine.emplace(dir.path(), nlohmann::json::parse(scenario));
        EXPECT_TRUE(engine->ready());
        session.endpoint = engine->endpoint();
    }
};

TEST(Session, requests_share_one_connection_and_one_token_exchange) {
    Session s(R"j({"replies": {"a": {"n": 1}, "b": {"n": 2}}})j");
    EXPECT_EQ(connect(s.session, "a").value(), nlohmann::json({{"n", 1}}));
    EXPECT_EQ(connect(s.session, "b").value(), nlohmann::json({{"n", 2}}));
    EXPECT_EQ(s.engine->received(), (std::vector<std::string>{auth_line, "a", "b"}));
}

// Bytes after a reply's line end stay buffered: they answer the next request.
TEST(Session, second_line_of_one_write_answers_the_next_request) {
    Session s(R"j({"raw_replies": {"a": "{\"n\":1}\n{\"n\":2}\n"}})j");
    EXPECT_EQ(connect(s.session, "a").value(), nlohmann::json({{"n", 1}}));
    EXPECT_EQ(connect(s.session, "b").value(), nlohmann::json({{"n", 2}}));
}

TEST(Session, lost_or_out_of_step_connection_is_opened_again) {
    Session s(
        R"j({"raw_replies": {"gone": "", "garbled": "not json\nmore\n"}, "replies": {"a": {"n": 1}}})j");
    const auto gone = connect(s.session, "gone");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().exit_code, 3);
    EXPECT_FALSE(s.session.connection);
    EXPECT_EQ(connect(s.session, "a").value(), nlohmann::json({{"n", 1}}));
    // A reply that is not one JSON line leaves the rest of it unread: the connection is
    // dropped so "more" never answers a later request.
    const auto garbled = connect(s.session, "garbled");
    ASSERT_FALSE(garbled);
    EXPECT_EQ(garbled.error().exit_code, 1);
    EXPECT_EQ(garbled.error().reply,
              nlohmann::json(
                  {{"error", "the game sent a reply that is not JSON"}, {"reply", "not json"}}));
    EXPECT_EQ(connect(s.session, "a").value(), nlohmann::json({{"n", 1}}));
    EXPECT_EQ(s.engine->received(), (std::vector<std::string>{auth_line, "gone", auth_line, "a",
                                                              "garbled", auth_line, "a"}));
}

TEST(Session, a_game_error_keeps_the_connection) {
    Session s(R"j({"replies": {"bad": {"error": "no"}, "a": {"n": 1}}})j");
    EXPECT_EQ(connect(s.session, "bad").error().exit_code, 1);
    EXPECT_TRUE(s.session.connection);
    EXPECT_TRUE(connect(s.session, "a"));
    EXPECT_EQ(s.engine->received(), (std::vector<std::string>{auth_line, "bad", "a"}));
}

TEST(Session, export_replies_set_the_export_state) {
    Session s(R"j({"replies": {"export status": {"active": true}, "export stop": {"active": "no"},
                 "exports": {"active": false}, "export step 1": {"ok": true}}})j");
    ASSERT_TRUE(connect(s.session, "export status"));
    EXPECT_TRUE(s.session.export_active);
    ASSERT_TRUE(connect(s.session, "export stop"));  // not a boolean: unchanged
    ASSERT_TRUE(connect(s.session, "export step 1"));
    EXPECT_TRUE(s.session.export_active);
    ASSERT_TRUE(connect(s.session, "exports"));  // not an export line
    EXPECT_TRUE(s.session.export_active);
}

TEST(Session, reply_of_several_megabytes_is_read_whole) {
    const std::string big(6 << 20, 'x');
    velmora::testing::TempDir dir;
    ScriptedEngine engine(dir.path(), {{"replies", {{"blocks", {{"data", big}}}}}});
    ASSERT_TRUE(engine.ready());
    ControlSession session;
    session.endpoint = engine.endpoint();
    const auto reply = connect(session, "blocks");
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["data"].get_ref<const std::string&>().size(), big.size());
}

}  // namespace
}  // namespace velmora::ctl::testing
