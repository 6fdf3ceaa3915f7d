// `run` with [proxy] on: the proxy answers on the public port and the game is told the
// private one.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>

#include "proxy_harness.hpp"
#include "server_folder.hpp"
#include "velmora/server/proxy/status_relay.hpp"
#include "velmora/testing/process.hpp"

namespace velmora::server {
namespace {

// Runs the real server program as a child process in a temporary folder and follows its standard
// output until the game reports that it is done. The private port is read from the proxy's
// announcement in that output and checked against server.properties, after which a client asks the
// public port for its status. The later steps depend on the earlier ones, so most preconditions
// are ASSERTs that end the test at once.
TEST(RunProxy, the_proxy_takes_the_public_port_and_the_game_gets_the_private_one) {
    testing::TempDir dir;
    const auto public_port = proxy::testing::closed_port();
    make_server_folder(dir.path(), "port = 25565", fmt::format("port = {}", public_port));
    // Appends to the file read back, so the port set by `make_server_folder` stays; the leading
    // newline puts `[proxy]` on a line of its own.
    testing::write_file(dir / "server.toml",
                        testing::read_file(dir / "server.toml") + "\n[proxy]\nenabled = true\n");
    testing::write_file(dir / "scenario.json", R"({"game_port": "server.properties"})");
    auto server = test_engine::ChildProcess::start(
        {VELMORA_SERVER_PROGRAM, "--dir", dir.path().string(), "run"},
        {.env = {{"VELMORA_TEST_ENGINE_SCENARIO", (dir / "scenario.json").string()}}, .cwd = {}});
    ASSERT_TRUE(server) << server.error();
    std::string seen;
    ASSERT_TRUE(server->read_stdout_until("/INFO]: Done (", &seen)) << seen;
    const auto announced =
        fmt::format("Proxy on port {}: the game listens on 127.0.0.1:", public_port);
    const auto at = seen.find(announced);
    ASSERT_NE(at, std::string::npos) << seen;
    // `std::stoi` stops at the first non-digit, so the output that follows the port does no harm.
    const auto private_port = std::stoi(seen.substr(at + announced.size()));
    EXPECT_NE(private_port, public_port);
    const auto properties = testing::read_file(dir / "server.properties");
    const auto line = fmt::format("server-port={}", private_port);
    const auto found = properties.find(line);
    ASSERT_NE(found, std::string::npos) << properties;
    // The match must end where the number ends: a private port of 2556 would otherwise be found
    // inside `server-port=25565`.
    const auto after = found + line.size();
    EXPECT_TRUE(after == properties.size() ||
                !std::isdigit(static_cast<unsigned char>(properties[after])))
        << properties;
    EXPECT_EQ(seen.find("the player proxy is not in this build"), std::string::npos) << seen;

    // The 777 sent here has to be the number given to `restarting_status` below.
    proxy::testing::Client client(public_port);
    client.handshake(777, 1);
    client.send(
        protocol::ServerboundStatusPacket{protocol::ServerboundStatusPacket::StatusRequest{}}
            .encode());
    auto packet = client.read();
    ASSERT_TRUE(packet);
    protocol::PacketReader in(packet->body);
    const auto status = in.read_string(32767);
    ASSERT_TRUE(status);
    // The game is up on its private port, but nothing tells the proxy so until the sessions
    // land: it still answers for the game.
    EXPECT_EQ(*status, proxy::restarting_status(777));

    ASSERT_TRUE(server->write_stdin("/stop\n"));
    // EXPECT lets the test go on to check the exit code even when this line never appears.
    EXPECT_TRUE(server->read_stdout_until("[Supervisor/INFO]: Stopped", &seen)) << seen;
    EXPECT_EQ(server->wait(), 0);
}

}  // namespace
}  // namespace velmora::server
