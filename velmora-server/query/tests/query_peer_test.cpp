// The query responder against minecraft-server-util's queryBasic and queryFull, the npm
// client the proxy's tests pin.
#include <gtest/gtest.h>

#include <cstdlib>

#include "query_harness.hpp"
#include "velmora/testing/process.hpp"

namespace velmora::server::query::test {
namespace {

const std::filesystem::path peers = VELMORA_QUERY_NODE_PEERS;

#define REQUIRE_PEER()                                                                        \
    if (!std::filesystem::exists(peers / "node_modules/minecraft-server-util") ||             \
        !velmora::testing::have_program("node")) {                                            \
        if (std::getenv("CI") != nullptr)                                                     \
            FAIL() << "minecraft-server-util is missing: scripts/setup";                      \
        GTEST_SKIP() << "npm ci --prefix " << peers.string() << " installs the query client"; \
    }

nlohmann::json ask(const QuerySetup& setup, std::string_view kind) {
    const auto result = velmora::testing::run_process(
        {"node", VELMORA_QUERY_PEER_SCRIPT, peers.string(), "127.0.0.1",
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
    EXPECT_EQ(basic["motd"], "Velmora test");
    EXPECT_EQ(basic["gameType"], "SMP");
    EXPECT_EQ(basic["map"], "world");
    EXPECT_EQ(basic["players"], (nlohmann::json{{"online", 2}, {"max", 30}}));
    EXPECT_EQ(basic["hostPort"], 25565);
    EXPECT_EQ(basic["hostIP"], "127.0.0.1");

    const auto full = ask(setup, "full");
    EXPECT_EQ(full["motd"], "Velmora test");
    EXPECT_EQ(full["version"], "26.3");
    EXPECT_EQ(full["software"], "");
    EXPECT_EQ(full["players"]["list"], (nlohmann::json{"Alex", "Steve"}));
    EXPECT_EQ(full["players"]["online"], 2);
    EXPECT_EQ(full["hostPort"], 25565);
}

}  // namespace
}  // namespace velmora::server::query::test
