// `run` with RCON and query switched on: both listen, and a command goes through RCON to the
// stand-in engine while the game runs.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "child_process.hpp"
#include "running_server.hpp"
#include "server_folder.hpp"
#include "velmora/platform/udp_socket.hpp"
#include "velmora/server/rcon/rcon_packet.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::cli {
namespace {

std::uint16_t free_port() {
    auto listener =
        platform::Listener::bind(*platform::SocketAddress::from_literal("127.0.0.1", 0));
    return listener->local_address()->port();
}

// Reads until one whole RCON packet is there and returns its text. The first four bytes hold the
// length of what follows them, lowest byte first. It suits a strict exchange of one request and
// one reply, because everything received is taken as a single packet.
std::string read_packet_body(platform::Socket& socket) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[4096];
    // The first test keeps the second from indexing bytes that haven't arrived. Only the two low
    // length bytes are used, enough for packets up to 65535 bytes.
    while (bytes.size() < 4 || bytes.size() < 4u + (bytes[0] | bytes[1] << 8)) {
        auto got = socket.receive(buffer);
        // An error, a timeout and a closed connection all end here, with a text that makes the
        // failed comparison easy to read.
        if (!got || *got == 0) return "<closed>";
        bytes.insert(bytes.end(), buffer, buffer + *got);
    }
    // Twelve bytes of length, id and type come before the text, and two zero bytes after it.
    return std::string(bytes.begin() + 12, bytes.end() - 2);
}

TEST(Run, AnswersRconAndQueryWhileTheGameRuns) {
    testing::TempDir dir;
    // RCON listens on TCP and query on UDP, so the two would not clash even if both calls gave the
    // same number.
    const auto rcon_port = free_port();
    const auto query_port = free_port();
    supervisor::make_server_folder(
        dir.path(), "[properties]\n",
        fmt::format("[properties]\n\"enable-rcon\" = true\n\"rcon.port\" = {}\n"
                    "\"rcon.password\" = \"hunter2\"\n\"enable-query\" = true\n"
                    "\"query.port\" = {}\n",
                    rcon_port, query_port));
    std::string seen;
    auto server = supervisor::start_run(dir.path(), seen, nlohmann::json::object());
    ASSERT_TRUE(server) << server.error();
    EXPECT_NE(seen.find(fmt::format("[Supervisor/INFO]: RCON running on 0.0.0.0:{}", rcon_port)),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find(fmt::format("[Supervisor/INFO]: Query running on 0.0.0.0:{}", query_port)),
              std::string::npos)
        << seen;
    EXPECT_EQ(seen.find("RCON is not in this build"), std::string::npos);

    auto rcon = platform::Socket::connect(
        *platform::SocketAddress::from_literal("127.0.0.1", rcon_port), std::chrono::seconds(5));
    ASSERT_TRUE(rcon);
    (void)rcon->set_receive_timeout(20'000);
    ASSERT_TRUE(rcon->send(rcon::encode_packet(1, rcon::login_type, "hunter2")));
    // The reply to the login has no text: its length field says 10, so 14 bytes arrive, and
    // cutting 12 from the front and 2 from the end leaves nothing.
    EXPECT_EQ(read_packet_body(*rcon), "");
    // The engine writes its endpoint after it starts up, not before its "Done (" line.
    for (int i = 0; i < 2000 && !std::filesystem::exists(dir / ".velmora" / "engine.json"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The stand-in engine has no "rcon" request of its own: its refusal comes back.
    ASSERT_TRUE(rcon->send(rcon::encode_packet(2, rcon::command_type, "/list")));
    // The refusal quotes the command as typed, while the engine was asked for "list": the slash is
    // removed on the way.
    EXPECT_EQ(read_packet_body(*rcon), "Error executing: /list (unknown request: rcon list)");

    auto query = platform::UdpSocket::bind(*platform::SocketAddress::from_literal("127.0.0.1", 0));
    (void)query->set_receive_timeout(20'000);
    const std::vector<std::uint8_t> handshake = {0xFE, 0xFD, 9, 0, 0, 0, 1};
    // A true result from send_to means failure, hence the ASSERT_FALSE.
    ASSERT_FALSE(
        query->send_to(handshake, *platform::SocketAddress::from_literal("127.0.0.1", query_port)));
    std::vector<std::uint8_t> reply(64);
    platform::SocketAddress from;
    auto got = query->receive_from(reply, from);
    ASSERT_TRUE(got);
    // The reply opens with the same 9 that was sent as the third byte of the request.
    EXPECT_EQ(reply[0], 9);

    // The RCON connection is still open at this point, so the server has to stop cleanly with a
    // client attached.
    ASSERT_TRUE(server->write_stdin("/stop\n"));
    EXPECT_TRUE(server->read_stdout_until("[Supervisor/INFO]: Stopped", &seen)) << seen;
    EXPECT_EQ(server->wait(), 0);
}

}  // namespace
}  // namespace velmora::server::cli
