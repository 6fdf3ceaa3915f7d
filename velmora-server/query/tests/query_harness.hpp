// Test helpers of the query responder: a server folder with query on, a stand-in engine and
// a raw UDP client.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "velmora/platform/udp_socket.hpp"
#include "velmora/server/query/query_server.hpp"
#include "velmora/testing/fake_engine_endpoint.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::query::test {

// A UDP port that was free a moment ago: query refuses port 0.
inline std::string free_udp_port() {
    // Port 0 makes the system choose a port; the socket closes on return, so the query server can
    // bind it.
    auto socket = platform::UdpSocket::bind(*platform::SocketAddress::from_literal("127.0.0.1", 0));
    return std::to_string(socket->local_address()->port());
}

// The default port is evaluated at each call, so setups get ports of their own. The extra text
// lands at the end of the [server] table: it can add keys there or open further tables. The port
// is text so that tests can also write invalid ones such as 65536.
inline std::string query_toml(std::string port = free_udp_port(), std::string_view extra = "") {
    return fmt::format(
        "[server]\nbind = \"127.0.0.1\"\nmotd = \"Velmora test\"\nmax_players = 12\n{}\n"
        "[properties]\n\"enable-query\" = true\n\"query.port\" = {}\n",
        extra, port);
}

// Member order matters: server is declared last and so destroyed first, which ends its thread
// while the state, engine, log and clock still exist. The callbacks capture this, so a setup must
// stay where it was built. A null server without a test failure means that query is off.
struct QuerySetup {
    explicit QuerySetup(std::string toml = query_toml()) {
        velmora::testing::write_file(dir / "server.toml", toml);
        state = ServerState::create(dir.path(), std::nullopt,
                                    {.clock = &clock, .print = [this](std::string_view line) {
                                         std::lock_guard lock(log_mutex);
                                         log.emplace_back(line);
                                     }});
        // Without this phase build_query_status returns nothing and stat requests go unanswered.
        state->set_phase(Phase::running);
        QueryOptions options;
        options.clock = &clock;
        options.outward = [] { return "192.0.2.77"; };
        auto started = start_query(state, options);
        if (!started) {
            ADD_FAILURE() << started.error().message;
            return;
        }
        server = std::move(*started);
    }

    velmora::testing::TempDir dir;
    velmora::testing::ManualClock clock;
    std::mutex log_mutex;
    std::vector<std::string> log;
    // Two of the three players have names, and 30 differs from the 12 in server.toml, so a test
    // can tell which source a value came from.
    std::string status_reply =
        R"({"players":[{"name":"Alex"},{"uuid":"x"},{"name":"Steve"}],"max_players":30})";
    // Reads status_reply at each request, so a test can change the reply after construction.
    velmora::testing::FakeEngine engine{dir.path(), "engine-token", [this](const std::string&) {
                                            return std::optional(status_reply);
                                        }};
    std::shared_ptr<ServerState> state;
    std::unique_ptr<QueryServer> server;
};

class UdpClient {
  public:
    UdpClient() {
        socket = std::move(
            *platform::UdpSocket::bind(*platform::SocketAddress::from_literal("127.0.0.1", 0)));
        // A safety net so a silent server fails the test instead of hanging it.
        (void)socket.set_receive_timeout(10'000);
    }
    // Sends one datagram and waits for one reply; no value means that the server stayed silent
    // until the time-out or the receive failed.
    std::optional<std::vector<std::uint8_t>> ask(const platform::SocketAddress& to,
                                                 std::vector<std::uint8_t> datagram) {
        // send_to returns an error, so false means success.
        EXPECT_FALSE(socket.send_to(datagram, to));
        std::vector<std::uint8_t> buffer(65536);
        platform::SocketAddress from;
        auto got = socket.receive_from(buffer, from);
        if (!got) return std::nullopt;
        buffer.resize(*got);
        return buffer;
    }
    platform::UdpSocket socket;
};

}  // namespace velmora::server::query::test
