// The query responder against a query client of our own on Node's dgram module
// (query_peer.js): the handshake, then the basic and the full stat.
#include <gtest/gtest.h>

#include <cstdlib>

#include "query_harness.hpp"
#include "velmora/testing/process.hpp"

namespace velmora::server::query::test {
namespace {

// Checks the replies with a separate client: the test starts a real server, ask runs the Node
// script against its port and parses the first line of output as JSON, and the result is compared
// field by field. Without Node the test is skipped, or fails when CI is set. The check is a macro
// because FAIL and GTEST_SKIP return from the function they stand in, which has to be the test
// itself.
#define REQUIRE_PEER()                                                                \
    if (!velmora::testing::have_program("node")) {                                    \
        if (std::getenv("CI") != nullptr) FAIL() << "node is missing: scripts/setup"; \
        GTEST_SKIP() << "node runs the query client";                                 \
    }

// A failed script is recorded with its error output and gives JSON null, so the caller's
// comparison fails as well instead of parsing broken output. If the output has no newline, find
// gives npos and the whole text is parsed.
nlohmann::json ask(const QuerySetup& setup, std::string_view kind) {
    const auto result = velmora::testing::run_process(
        {"node", VELMORA_QUERY_PEER_SCRIPT, "127.0.0.1",
         std::to_string(setup.server->address().port()), std::string(kind)});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    if (result.exit_code != 0) return nullptr;
    return nlohmann::json::parse(result.out.substr(0, result.out.find('\n')));
}

TEST(QueryPeer, BasicAndFullStat) {
    REQUIRE_PEER();
    QuerySetup setup;
    ASSERT_TRUE(setup.server);
    const auto basic = ask(setup, "basic");
    // The port is a number here but text in the full stat, because the basic stat carries it as
    // two binary bytes. The maximum of 30 comes from the engine's reply, not from the 12 in
    // server.toml, and the nameless player is not counted.
    EXPECT_EQ(basic, (nlohmann::json{{"motd", "Velmora test"},
                                     {"gametype", "SMP"},
                                     {"map", "world"},
                                     {"numplayers", "2"},
                                     {"maxplayers", "30"},
                                     {"hostport", 25565},
                                     {"hostip", "127.0.0.1"}}));

    const auto full = ask(setup, "full");
    EXPECT_EQ(full, (nlohmann::json{{"hostname", "Velmora test"},
                                    {"gametype", "SMP"},
                                    {"game_id", "MINECRAFT"},
                                    {"version", "26.3"},
                                    {"plugins", ""},
                                    {"map", "world"},
                                    {"numplayers", "2"},
                                    {"maxplayers", "30"},
                                    {"hostport", "25565"},
                                    {"hostip", "127.0.0.1"},
                                    {"players", nlohmann::json::array({"Alex", "Steve"})}}));
}

}  // namespace
}  // namespace velmora::server::query::test
