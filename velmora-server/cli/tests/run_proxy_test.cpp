// `run` with [proxy] on: the proxy answers on the public port, the game is told the private
// one, and a player stays connected while the game restarts.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <csignal>

#include "pipe_session.hpp"
#include "proxy_harness.hpp"
#include "running_server.hpp"
#include "server_folder.hpp"
#include "velmora/server/proxy/status_relay.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"

namespace velmora::server::cli {
namespace {

constexpr std::int32_t engine_keep_alive = 38;
constexpr std::int32_t config_keep_alive = 4;

// A server folder with [proxy] on, its public port free, the game on the private port.
std::uint16_t make_proxy_folder(const testing::TempDir& dir) {
    const auto public_port = proxy::testing::closed_port();
    supervisor::make_server_folder(dir.path(), "port = 25565",
                                   fmt::format("port = {}", public_port));
    testing::write_file(dir / "server.toml",
                        testing::read_file(dir / "server.toml") + "\n[proxy]\nenabled = true\n");
    testing::write_file(dir / "scenario.json", R"({"game_port": "server.properties"})");
    return public_port;
}

std::expected<test_engine::ChildProcess, std::string> start_run(const testing::TempDir& dir) {
    return test_engine::ChildProcess::start(
        {VELMORA_SERVER_PROGRAM, "--dir", dir.path().string(), "run"},
        {.env = {{"VELMORA_TEST_ENGINE_SCENARIO", (dir / "scenario.json").string()}}, .cwd = {}});
}

std::optional<std::string> status_through(std::uint16_t port) {
    proxy::testing::Client client(port);
    client.handshake(777, 1);
    client.send(
        protocol::ServerboundStatusPacket{protocol::ServerboundStatusPacket::StatusRequest{}}
            .encode());
    auto packet = client.read();
    if (!packet) return std::nullopt;
    protocol::PacketReader in(packet->body);
    auto text = in.read_string(32767);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// The proxy's status once it answers with the game's own (the game is up), or its last answer.
std::optional<std::string> status_once_up(std::uint16_t port) {
    std::optional<std::string> status;
    for (int i = 0; i < 300; ++i) {
        status = status_through(port);
        if (status && *status != proxy::restarting_status(777)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return status;
}

// The next packet id that is not the game's keep-alive; -1 when the connection ends. In the
// configuration state the proxy's keep-alives are answered as a client does.
std::int32_t next_id(proxy::testing::Client& client, bool configuration = false) {
    for (;;) {
        auto packet = client.read();
        if (!packet) return -1;
        if (configuration && packet->id == config_keep_alive) {
            client.send(proxy::testing::raw_packet(config_keep_alive, packet->body));
            continue;
        }
        if (packet->id != engine_keep_alive) return packet->id;
    }
}

// Logs in as Steve through the proxy and plays.
void join(proxy::testing::Client& client) {
    client.log_in();
    ASSERT_EQ(next_id(client), 3);  // the game's configuration ends
    client.send(proxy::testing::raw_packet(3));
    ASSERT_EQ(next_id(client), 50);  // and its play login follows
}

TEST(RunProxy, the_proxy_takes_the_public_port_and_the_game_gets_the_private_one) {
    testing::TempDir dir;
    const auto public_port = proxy::testing::closed_port();
    supervisor::make_server_folder(dir.path(), "port = 25565",
                                   fmt::format("port = {}", public_port));
    testing::write_file(dir / "server.toml",
                        testing::read_file(dir / "server.toml") + "\n[proxy]\nenabled = true\n");
    std::string seen;
    auto server = supervisor::start_run(dir.path(), seen, {{"game_port", "server.properties"}});
    ASSERT_TRUE(server) << server.error();
    const auto announced =
        fmt::format("Proxy on port {}: the game listens on 127.0.0.1:", public_port);
    const auto at = seen.find(announced);
    ASSERT_NE(at, std::string::npos) << seen;
    const auto private_port = std::stoi(seen.substr(at + announced.size()));
    EXPECT_NE(private_port, public_port);
    const auto properties = testing::read_file(dir / "server.properties");
    const auto line = fmt::format("server-port={}", private_port);
    const auto found = properties.find(line);
    ASSERT_NE(found, std::string::npos) << properties;
    const auto after = found + line.size();
    EXPECT_TRUE(after == properties.size() ||
                !std::isdigit(static_cast<unsigned char>(properties[after])))
        << properties;
    EXPECT_EQ(seen.find("the player proxy is not in this build"), std::string::npos) << seen;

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
    EXPECT_FALSE(status->empty());

    ASSERT_TRUE(server->write_stdin("/stop\n"));
    EXPECT_TRUE(server->read_stdout_until("[Supervisor/INFO]: Stopped", &seen)) << seen;
    EXPECT_EQ(server->wait(), 0);
}

TEST(RunProxy, a_player_stays_connected_while_the_game_crashes_and_comes_back) {
    testing::TempDir dir;
    const auto public_port = make_proxy_folder(dir);
    testing::write_file(dir / "scenario.json",
                        nlohmann::json{{"game_port", "server.properties"},
                                       {"record", (dir / "engine.json").string()}}
                            .dump());
    auto server = start_run(dir);
    ASSERT_TRUE(server) << server.error();
    std::string seen;
    ASSERT_TRUE(server->read_stdout_until("/INFO]: Done (", &seen)) << seen;

    // Once the supervisor sees the game up, the proxy answers with the game's status.
    const auto status = status_once_up(public_port);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, proxy::restarting_status(777));

    proxy::testing::Client steve(public_port);
    join(steve);
    ASSERT_TRUE(server->read_stdout_until("Steve joined through the proxy", &seen)) << seen;

    const auto engine = nlohmann::json::parse(testing::read_file(dir / "engine.json"));
    ASSERT_EQ(::kill(engine.at("pid").get<int>(), SIGKILL), 0);
    EXPECT_EQ(next_id(steve), 120);  // held: back to configuration while the game is away
    steve.send(proxy::testing::raw_packet(16));
    ASSERT_TRUE(server->read_stdout_until("Holding Steve while the game restarts", &seen)) << seen;
    ASSERT_TRUE(server->read_stdout_until("/INFO]: Done (", &seen)) << seen;
    EXPECT_NE(seen.find("The game stopped unexpectedly"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("Holding Steve while the game restarts"), std::string::npos)
        << "held once: " << seen;

    // The next run takes the player back: its configuration, then its play login.
    EXPECT_EQ(next_id(steve, true), 3);
    steve.send(proxy::testing::raw_packet(3));
    EXPECT_EQ(next_id(steve), 50);
    EXPECT_TRUE(server->read_stdout_until("Steve is back in the game", &seen)) << seen;

    // A real stop lets the player go, with the stop notice, instead of holding them.
    ASSERT_TRUE(server->write_stdin("/stop\n"));
    auto notice = steve.read();
    while (notice && notice->id == engine_keep_alive) notice = steve.read();
    ASSERT_TRUE(notice) << notice.error().message;
    EXPECT_EQ(notice->id, 32);
    EXPECT_EQ(proxy::testing::disconnect_key(*notice), "velmora.proxy.stopped");
    EXPECT_TRUE(steve.closed());
    EXPECT_TRUE(server->read_stdout_until("[Supervisor/INFO]: Stopped", &seen)) << seen;
    EXPECT_EQ(seen.find("Holding Steve"), std::string::npos) << seen;
    EXPECT_EQ(server->wait(), 0);
}

TEST(RunProxy, players_logging_in_while_run_stops_leave_it_to_end_cleanly) {
    // Logins hash their forwarding data on the proxy's threads up to the moment the process
    // exits; the exit must not pull the cryptography library out from under them.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        testing::TempDir dir;
        const auto public_port = make_proxy_folder(dir);
        auto server = start_run(dir);
        ASSERT_TRUE(server) << server.error();
        std::string seen;
        ASSERT_TRUE(server->read_stdout_until("/INFO]: Done (", &seen)) << seen;
        ASSERT_TRUE(status_once_up(public_port));
        std::atomic<bool> stopped{false};
        std::atomic<int> logins{0};
        std::vector<std::thread> players;
        for (int i = 0; i < 8; ++i)
            players.emplace_back([&, i] {
                while (!stopped.load()) {
                    try {
                        // Written straight to the connection: a failed write is expected
                        // here, not a failure of the test.
                        proxy::testing::Client client(public_port);
                        auto& c = client.connection();
                        const protocol::ServerboundHandshakePacket hello{
                            protocol::HandshakePacket{777, "localhost", 25565, 2}};
                        const protocol::ServerboundLoginPacket start{
                            protocol::ServerboundLoginPacket::LoginStart{fmt::format("P{}", i),
                                                                         {}}};
                        if (c.write_packet(hello.encode()) && c.write_packet(start.encode()) &&
                            client.read())
                            logins.fetch_add(1);
                    } catch (const std::exception&) {
                        // The port is gone: the server has stopped.
                    }
                }
            });
        while (logins.load() < 16) std::this_thread::yield();
        ASSERT_TRUE(server->write_stdin("stop\n"));
        const auto code = server->wait();
        stopped = true;
        for (auto& player : players) player.join();
        EXPECT_EQ(code, 0);
    }
}

TEST(RunProxy, a_player_stays_connected_through_a_restart_asked_of_the_control_api) {
    if (!testing::have_program("curl")) VELMORA_PEER_MISSING() << "needs curl";
    testing::TempDir dir;
    const auto public_port = make_proxy_folder(dir);
    auto server = start_run(dir);
    ASSERT_TRUE(server) << server.error();
    std::string seen;
    ASSERT_TRUE(server->read_stdout_until("/INFO]: Done (", &seen)) << seen;
    ASSERT_TRUE(status_once_up(public_port));

    proxy::testing::Client steve(public_port);
    join(steve);
    ASSERT_TRUE(server->read_stdout_until("Steve joined through the proxy", &seen)) << seen;

    const auto api = nlohmann::json::parse(testing::read_file(dir / ".velmora" / "api.json"));
    const auto restart = testing::run_process(
        {"sh", "-c", "curl -sS -f -X POST -H \"Authorization: Bearer $1\" \"$2\"", "sh",
         api.at("token").get<std::string>(),
         "http://" + api.at("address").get<std::string>() + "/api/v1/restart"});
    ASSERT_EQ(restart.out, R"({"ok":true})");

    // Held before the game is told to stop, so its shutdown kick never reaches the player.
    EXPECT_EQ(next_id(steve), 120);
    steve.send(proxy::testing::raw_packet(16));
    ASSERT_TRUE(server->read_stdout_until("Restarting the server", &seen)) << seen;
    ASSERT_TRUE(server->read_stdout_until("/INFO]: Done (", &seen)) << seen;
    EXPECT_NE(seen.find("Holding Steve while the game restarts"), std::string::npos) << seen;

    EXPECT_EQ(next_id(steve, true), 3);
    steve.send(proxy::testing::raw_packet(3));
    EXPECT_EQ(next_id(steve), 50);
    EXPECT_TRUE(server->read_stdout_until("Steve is back in the game", &seen)) << seen;

    ASSERT_TRUE(server->write_stdin("stop\n"));
    EXPECT_TRUE(server->read_stdout_until("[Supervisor/INFO]: Stopped", &seen)) << seen;
    EXPECT_EQ(server->wait(), 0);
}

}  // namespace
}  // namespace velmora::server::cli
