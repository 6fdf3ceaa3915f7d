// A management client end to end: `run` with the management service on (TLS with the keystore
// it makes on first use), and the `ws` client reading and changing settings and the allowlist
// of the running stand-in engine, then receiving the status heartbeat it switched on.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

#include "child_process.hpp"
#include "running_server.hpp"
#include "server_folder.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::cli {
namespace {

namespace fs = std::filesystem;

// Binding to port 0 lets the system pick an unused port, which is read back while the listener is
// still open. The listener ends with the function, so the number can then go into server.toml and
// be bound by the server itself.
std::uint16_t free_port() {
    auto listener =
        platform::Listener::bind(*platform::SocketAddress::from_literal("127.0.0.1", 0));
    return listener->local_address()->port();
}

// The value of `key = "..."` in server.toml.
std::string toml_string(const std::string& toml, std::string_view key) {
    // The search covers the key, the equals sign and the opening quote, so only an unquoted key
    // with a string value matches. A key written in quotes has its closing quote before the space
    // and is not found.
    const auto at = toml.find(fmt::format("{} = \"", key));
    // A missing key gives an empty string instead of a failure here; the caller's checks on length
    // or value then report it.
    if (at == std::string::npos) return {};
    // The 4 is the length of the text between key and value: space, equals sign, space, quote. For
    // `secret = "ab"` found at 0, begin is 6 + 4 = 10, the closing quote is at 12, and the value
    // is 2 characters long.
    const auto begin = at + key.size() + 4;
    return toml.substr(begin, toml.find('"', begin) - begin);
}

TEST(Run, AManagementClientReadsAndChangesTheRunningServer) {
    const fs::path peers = VELMORA_MANAGEMENT_NODE_PEERS;
    const bool have_ws = testing::have_program("node") && fs::exists(peers / "node_modules" / "ws");
    // Without node and ws the test is skipped on a developer's machine but fails where CI is set,
    // so a broken CI setup can't drop it unnoticed.
    if (!have_ws) {
        if (std::getenv("CI") != nullptr) FAIL() << "node with ws is missing";
        GTEST_SKIP() << "node with ws is missing";
    }
    testing::TempDir dir;
    // The port is chosen before the folder is made because the settings, the expected log line and
    // the client's address must all carry the same number.
    const auto port = free_port();
    supervisor::make_server_folder(
        dir.path(), "[properties]\n",
        fmt::format("[properties]\n\"management-server-enabled\" = true\n"
                    "\"management-server-host\" = \"127.0.0.1\"\n"
                    "\"management-server-port\" = {}\n",
                    port));
    std::string seen;
    auto server = supervisor::start_run(dir.path(), seen, nlohmann::json::object());
    ASSERT_TRUE(server) << server.error();
    EXPECT_NE(seen.find("[Supervisor/INFO]: Management server TLS certificate SHA-256: "),
              std::string::npos)
        << seen;
    EXPECT_NE(
        seen.find(fmt::format(
            "[Supervisor/INFO]: Json-RPC Management connection listening on 127.0.0.1:{}", port)),
        std::string::npos)
        << seen;
    // Made on first use and kept in server.toml for the next start.
    const auto toml = testing::read_file(dir / "server.toml");
    // The test never sets a secret. It reads the one the server wrote, and the client below has to
    // present that same value.
    const auto secret = toml_string(toml, "management-server-secret");
    EXPECT_EQ(secret.size(), 40u) << toml;
    EXPECT_EQ(toml_string(toml, "management-server-tls-keystore"),
              ".velmora/management-keystore.p12");
    EXPECT_TRUE(fs::exists(dir / ".velmora" / "management-keystore.p12"));
    // Game methods wait for the engine's endpoint, which it writes after it starts.
    for (int i = 0; i < 2000 && !fs::exists(dir / ".velmora" / "engine.json"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const std::string alice = "0f4c5a3e-1b2d-4e6f-8a9b-0c1d2e3f4a5b";
    // The order matters, since the answers are numbered 1 to 6 by position. The second request
    // reads back what the first one set, and the refused "extreme" must leave "hard" in place. The
    // nested braces give allowlist/add one argument that is itself a list of players. The
    // heartbeat is switched on last, so that no status notification lands between the answers
    // compared below.
    const nlohmann::json requests = nlohmann::json::array({
        {{"method", "serversettings/difficulty/set"}, {"params", {"hard"}}},
        {{"method", "serversettings/difficulty"}},
        {{"method", "serversettings/difficulty/set"}, {"params", {"extreme"}}},
        {{"method", "allowlist/add"}, {"params", {{{{"id", alice}, {"name", "Alice"}}}}}},
        {{"method", "minecraft:allowlist"}},
        {{"method", "serversettings/status_heartbeat_interval/set"}, {"params", {1}}},
    });
    const nlohmann::json options{{"url", fmt::format("wss://127.0.0.1:{}/", port)},
                                 {"secret", secret},
                                 {"requests", requests},
                                 {"await", "minecraft:notification/server/status"}};
    // The options travel as one JSON argument, so the secret and the requests need no quoting of
    // their own.
    const auto client =
        testing::run_process({"node", (peers / "ws_calls.js").string(), options.dump()});
    EXPECT_EQ(client.exit_code, 0) << client.err;
    const auto player = fmt::format(R"({{"id":"{}","name":"Alice"}})", alice);
    // The whole transcript is compared as one string, so an extra line, a changed order of answers
    // or a changed order of keys fails the test. Neighbouring literals join without a line break;
    // only the explicit "\n" pieces end a line.
    EXPECT_EQ(
        client.out,
        std::string("open tls\n") +
            R"({"id":1,"jsonrpc":"2.0","result":"hard"})"
            "\n" +
            R"({"id":2,"jsonrpc":"2.0","result":"hard"})"
            "\n" +
            R"({"error":{"code":-32603,"data":"world.difficulty is \"extreme\": use peaceful, )"
            R"(easy, normal, hard","message":"Internal error"},"id":3,"jsonrpc":"2.0"})"
            "\n" +
            fmt::format(R"({{"id":4,"jsonrpc":"2.0","result":[{}]}})", player) + "\n" +
            fmt::format(R"({{"id":5,"jsonrpc":"2.0","result":[{}]}})", player) + "\n" +
            R"({"id":6,"jsonrpc":"2.0","result":1})"
            "\n" +
            R"({"jsonrpc":"2.0","method":"minecraft:notification/server/status",)"
            R"("params":[{"started":true,"version":{"name":"26.3","protocol":777}}]})"
            "\n");
    // The file is read while the server still runs, which shows that changes are saved when they
    // are made and not at shutdown.
    const auto after = testing::read_file(dir / "server.toml");
    EXPECT_NE(after.find("difficulty = \"hard\""), std::string::npos);
    // The line end belongs to the match: without it an interval of 10 would pass as well.
    EXPECT_NE(after.find("status-heartbeat-interval = 1\n"), std::string::npos);

    ASSERT_TRUE(server->write_stdin("/stop\n"));
    EXPECT_TRUE(server->read_stdout_until("[Supervisor/INFO]: Stopped", &seen)) << seen;
    EXPECT_EQ(server->wait(), 0);
}

}  // namespace
}  // namespace velmora::server::cli
