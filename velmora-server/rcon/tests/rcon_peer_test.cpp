// RCON against rcon-client, a real RCON client from npm (pinned in tests/node).
#include <gtest/gtest.h>

#include <cstdlib>

#include "rcon_harness.hpp"
#include "velmora/testing/process.hpp"

namespace velmora::server::rcon::test {
namespace {

// The directory is fixed at compile time by the build. It holds both the script peer() runs and
// the node_modules folder peer_missing() looks in.
const std::filesystem::path peers = VELMORA_RCON_NODE_PEERS;

bool peer_missing() {
    return !std::filesystem::exists(peers / "node_modules/rcon-client") ||
           !velmora::testing::have_program("node");
}

// This has to be a macro, since FAIL and GTEST_SKIP return from the function they expand in, which
// must be the test body itself. With CI set in the environment a missing client fails the test, so
// a CI run can't pass by skipping it.
#define REQUIRE_PEER()                                                                       \
    if (peer_missing()) {                                                                    \
        if (std::getenv("CI") != nullptr) FAIL() << "rcon-client is missing: scripts/setup"; \
        GTEST_SKIP() << "npm ci --prefix " << peers.string() << " installs rcon-client";     \
    }

// Runs the script to its end and blocks the calling thread meanwhile. It dereferences
// setup.server, so a test asserts the server first. The entries in args follow the password on the
// command line, the first of them naming what the script does.
velmora::testing::ProcessResult peer(const RconSetup& setup, std::string_view password,
                                     std::vector<std::string> args) {
    std::vector<std::string> argv = {"node", (peers / "rcon_peer.js").string(), "127.0.0.1",
                                     std::to_string(setup.server->address().port()),
                                     std::string(password)};
    argv.insert(argv.end(), args.begin(), args.end());
    return velmora::testing::run_process(argv);
}

TEST(RconPeer, LogsInAndRunsCommands) {
    REQUIRE_PEER();
    RconSetup setup;
    ASSERT_TRUE(setup.server);
    setup.replies["fail"] = R"({"error":"no such player"})";
    const auto result = peer(setup, "secret", {"session", "/list", "say héllo", "fail"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(
        nlohmann::json::parse(result.out),
        (nlohmann::json{"ran list", "ran say héllo", "Error executing: fail (no such player)"}));
}

TEST(RconPeer, AWrongPasswordIsRefused) {
    REQUIRE_PEER();
    RconSetup setup;
    ASSERT_TRUE(setup.server);
    // The setup's clock moves only by hand and peer() blocks this thread, so a second thread has
    // to advance it. It waits for the log line first, so the second passes after the login was
    // refused and not before.
    std::thread advance([&] {
        setup.log.wait_for("RCON login refused");
        setup.clock.advance(std::chrono::seconds(1));
    });
    const auto result = peer(setup, "wrong", {"refused"});
    advance.join();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out)["refused"], true);
}

TEST(RconPeer, ALongReplyArrivesAsPacketsTheClientDecodes) {
    REQUIRE_PEER();
    RconSetup setup;
    ASSERT_TRUE(setup.server);
    // The text is 4095 + 2 + 2 = 4099 UTF-16 units, because the four-byte character takes two. The
    // cut at 4096 falls between its halves, and each half becomes a question mark in its own
    // packet.
    setup.replies["long"] =
        nlohmann::json{{"output", {std::string(4095, 'a') + "\xF0\x9D\x84\x9E" + "bc"}}}.dump();
    const auto result = peer(setup, "secret", {"pieces", "long", "2"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto packets = nlohmann::json::parse(result.out);
    ASSERT_EQ(packets.size(), 2U);
    EXPECT_EQ(packets[0]["id"], 9);
    EXPECT_EQ(packets[0]["type"], 0);
    EXPECT_EQ(packets[0]["payload"], std::string(4095, 'a') + "?");
    EXPECT_EQ(packets[1]["payload"], "?bc");
}

}  // namespace
}  // namespace velmora::server::rcon::test
