// The game port's front door against the test engine: handshake dispatch, status relay,
// refusals, the login deadline, the pre-login caps and the accept back-off.
#include <gtest/gtest.h>

#include "proxy_harness.hpp"
#include "velmora/server/proxy/disconnect_text.hpp"
#include "velmora/server/proxy/status_relay.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"

namespace velmora::server::proxy {
namespace {

using namespace testing;
using protocol::ClientboundStatusPacket;

// The 300 ms limits make a status relay to an unresponsive engine give up quickly and fall back to
// the made-up answer. The login deadline stays at 5 s, far above what a case needs, so that a
// connection expected to end for another reason is not ended by the deadline first. Fields not set
// here keep their defaults.
ProxyTimeouts short_timeouts() {
    ProxyTimeouts t;
    t.status_connect = std::chrono::milliseconds(300);
    t.status_read = std::chrono::milliseconds(300);
    t.login_deadline = std::chrono::milliseconds(5000);
    return t;
}

// What the client receives for a status request, or the read error.
std::string status_text(Client& client) {
    // The client must already have sent a handshake with intent 1, as this sends only the request.
    // Read and decode failures are folded into the returned text, so a failing comparison shows
    // the cause instead of stopping the test.
    client.send(
        protocol::ServerboundStatusPacket{protocol::ServerboundStatusPacket::StatusRequest{}}
            .encode());
    auto packet = client.read();
    if (!packet) return "error: " + packet.error().message;
    protocol::PacketReader in(packet->body);
    auto decoded = ClientboundStatusPacket::decode(packet->id, in);
    if (!decoded) return "error: " + decoded.error().message;
    const auto* response = std::get_if<ClientboundStatusPacket::StatusResponse>(&decoded->value);
    return response != nullptr ? response->json : "not a status response";
}

// Protocol 9999 matches neither test client (776 and 777), so a relayed answer cannot be mistaken
// for a made-up one. The keys are not in alphabetical order and the text is compared exactly: a
// relay that parsed it and wrote it back with sorted keys would fail.
constexpr std::string_view engine_status =
    R"({"version":{"protocol":9999,"name":"Engine 1.0"},"players":{"online":3,"max":7},"description":"hi"})";

TEST(FrontDoor, StatusAndRefusalsByIntentProtocolAndEngine) {
    Engine up(nlohmann::json{{"game_status", engine_status}});
    Engine silent(nlohmann::json{{"game_status_mode", "silent"}});
    const auto down = loopback(closed_port());
    // Compared as text, so key order and spacing count. The protocol in it is the client's own
    // number; for a 776 client the expected text comes from restarting_status(776) instead.
    const std::string restarting_777 =
        R"({"description":{"fallback":"Restarting, back in a moment","translate":"velmora.proxy.restarting"},"players":{"max":0,"online":0},"version":{"name":"26.3","protocol":777}})";
    const std::string incompatible =
        R"({"fallback":"Incompatible client! Please use the matching version","translate":"multiplayer.disconnect.incompatible"})";

    struct Case {
        std::string name;
        // 1 asks for the status, 2 logs in and 3 is a transfer, which the test treats like a
        // login.
        std::int32_t intent;
        std::int32_t protocol_version;
        ProxyMode mode;
        platform::SocketAddress engine;
        std::string expected;  // status text, or "disconnect: " and the reason
    };
    // The mode decides before the engine does: Waiting gives the made-up status although the
    // engine is up. A relayed status is passed on unchanged even to a 776 client, while a made-up
    // one echoes the client's protocol. The transfer case pairs Waiting with an engine that is
    // down to show that a version mismatch is refused whatever state the game is in, and for newer
    // clients (778) as well as older ones (776).
    const std::vector<Case> cases{
        {"accepting engine up: engine's bytes", 1, 777, ProxyMode::Accepting, up.address(),
         std::string(engine_status)},
        {"accepting engine up, old client", 1, 776, ProxyMode::Accepting, up.address(),
         std::string(engine_status)},
        {"waiting: made up", 1, 777, ProxyMode::Waiting, up.address(), restarting_777},
        {"stopping, old client: its protocol echoed", 1, 776, ProxyMode::Stopping, up.address(),
         restarting_status(776)},
        {"accepting engine down", 1, 777, ProxyMode::Accepting, down, restarting_777},
        {"accepting engine silent", 1, 777, ProxyMode::Accepting, silent.address(), restarting_777},
        {"login old protocol", 2, 776, ProxyMode::Accepting, up.address(),
         "disconnect: " + incompatible},
        {"transfer newer protocol", 3, 778, ProxyMode::Waiting, down,
         "disconnect: " + incompatible},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own proxy, so no mode, slot or log line carries over from the case
        // before.
        Proxy proxy(PlayerProxyConfig{.game_addr = c.engine, .timeouts = short_timeouts()}, c.mode);
        Client client(proxy.port());
        client.handshake(c.protocol_version, c.intent);
        if (c.intent == 1) {
            EXPECT_EQ(status_text(client), c.expected);
            // The value is negative and does not fit in 32 bits, so a pong that lost the sign or
            // the upper half would be noticed. The ping goes over the same connection, after the
            // status has been answered.
            const protocol::ServerboundStatusPacket ping{
                protocol::ServerboundStatusPacket::PingRequest{protocol::Ping{-1234567890123}}};
            client.send(ping.encode());
            auto pong = client.read();
            // The pong is dereferenced below, so a failed read has to stop here. An ASSERT leaves
            // the whole test, not just this case: later cases do not run.
            ASSERT_TRUE(pong);
            EXPECT_EQ(pong->id, 1);
            protocol::PacketReader in(pong->body);
            EXPECT_EQ(*in.read_i64(), -1234567890123);
        } else {
            const auto login = client.read_login();
            const auto* packet = std::get_if<protocol::ClientboundLoginPacket>(&login);
            ASSERT_NE(packet, nullptr);
            const auto* refusal =
                std::get_if<protocol::ClientboundLoginPacket::Disconnect>(&packet->value);
            ASSERT_NE(refusal, nullptr);
            EXPECT_EQ("disconnect: " + refusal->reason_json, c.expected);
        }
        // Holds for both branches: after the pong or the refusal, the proxy ends the connection
        // without waiting for the client to leave.
        EXPECT_TRUE(client.closed());
    }
}

TEST(FrontDoor, EndingsAndTheirLogLines) {
    struct Case {
        std::string name;
        std::vector<std::vector<std::uint8_t>> packets;
        bool enable_status;
        std::string log;  // after "A connection to the proxy ended: "; empty: no line
    };
    // The protocol is fixed at 777, the version the proxy accepts. With another one, the login
    // cases would be answered with the incompatible-client refusal and never reach the check they
    // are about.
    const auto handshake = [](std::int32_t intent) {
        return protocol::ServerboundHandshakePacket{protocol::HandshakePacket{777, "h", 1, intent}}
            .encode();
    };
    const auto request =
        protocol::ServerboundStatusPacket{protocol::ServerboundStatusPacket::StatusRequest{}}
            .encode();
    // In the expected lines é appears as it was sent, while the invisible U+202E and U+200B are
    // written as escapes, so a name cannot reorder or hide log text. The literal for that name is
    // split before the "b" because a hex escape takes in every hex digit that follows: joined up,
    // \xae and b would be read as one escape.
    const std::vector<Case> cases{
        {"intent 7", {handshake(7)}, true, "unknown handshake intent 7"},
        {"status off: no answer", {handshake(1), request}, false, ""},
        {"second status request",
         {handshake(1), request, request},
         true,
         "a second status request"},
        {"unknown status packet", {handshake(1), raw_packet(5)}, true, "unknown status packet"},
        {"first packet not a handshake", {raw_packet(1)}, true, "expected a handshake"},
        {"login start missing", {handshake(2), raw_packet(3)}, true, "expected a login hello"},
        {"name with a space",
         {handshake(2),
          protocol::ServerboundLoginPacket{protocol::ServerboundLoginPacket::LoginStart{"a b", {}}}
              .encode()},
         true,
         "\"a b\" is not a player name"},
        {"name with é",
         {handshake(2),
          protocol::ServerboundLoginPacket{
              protocol::ServerboundLoginPacket::LoginStart{"caf\xc3\xa9", {}}}
              .encode()},
         true,
         "\"caf\xc3\xa9\" is not a player name"},
        {"name with a right-to-left override and a zero-width space",
         {handshake(2),
          protocol::ServerboundLoginPacket{
              protocol::ServerboundLoginPacket::LoginStart{"a\xe2\x80\xae"
                                                           "b\xe2\x80\x8b",
                                                           {}}}
              .encode()},
         true,
         "\"a\\u{202e}b\\u{200b}\" is not a player name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Proxy proxy(PlayerProxyConfig{.game_addr = loopback(closed_port()),
                                      .enable_status = c.enable_status,
                                      .timeouts = short_timeouts()},
                    ProxyMode::Waiting);
        Client client(proxy.port());
        // Everything is sent before anything is read, so later packets may reach a proxy that has
        // already ended the connection, as with the request when status is off.
        for (const auto& p : c.packets) client.send(p);
        std::size_t answers = 0;
        while (client.read()) ++answers;
        // Reading until it fails also waits for the connection to end. Only the repeated request
        // gets an answer, the one to its first request. The login cases expect 0: a bad name or a
        // wrong packet is dropped without a disconnect packet.
        EXPECT_EQ(answers, c.name == "second status request" ? 1U : 0U);
        if (c.log.empty()) {
            // Nothing signals that a line will not come, so the proxy is given a moment to write
            // one. The log must then be empty altogether, not just free of this message.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_TRUE(proxy.log().lines().empty());
        } else {
            const auto line = proxy.log().wait_for("A connection to the proxy ended: ");
            ASSERT_TRUE(line);
            EXPECT_EQ(line->level, "DEBUG");
            EXPECT_TRUE(line->message.starts_with("A connection to the proxy ended: " + c.log))
                << line->message;
        }
        // Checked once, without polling, so this relies on the proxy giving the slot back before
        // it logs the ending.
        EXPECT_EQ(proxy.proxy().pending_connections(), 0U);
    }
}

TEST(FrontDoor, SilentClientIsClosedAtTheDeadline) {
    ProxyTimeouts t = short_timeouts();
    // Replaces the 5 s of short_timeouts. The handshake sent below is valid, so only the deadline
    // can end this connection, which shows that a handshake alone does not satisfy it.
    t.login_deadline = std::chrono::milliseconds(200);
    Proxy proxy(PlayerProxyConfig{.game_addr = loopback(closed_port()), .timeouts = t});
    Client client(proxy.port());
    client.handshake(777, 2);  // then nothing
    EXPECT_TRUE(client.closed());
    EXPECT_TRUE(proxy.log().wait_for("A connection to the proxy ended: "));
    EXPECT_EQ(proxy.proxy().pending_connections(), 0U);
}

TEST(FrontDoor, PreLoginConnectionsAreCappedPerAddressAndInTotal) {
    // One cap is set to 2 and the other to 100, so each pass can only run into the cap it is named
    // after. The clients all count as one address.
    for (const bool per_address : {true, false}) {
        SCOPED_TRACE(per_address ? "per address" : "in total");
        ProxyLimits limits{.pending_total = per_address ? 100U : 2U,
                           .pending_per_address = per_address ? 2U : 100U};
        Proxy proxy(PlayerProxyConfig{
            .game_addr = loopback(closed_port()), .timeouts = short_timeouts(), .limits = limits});
        auto first = std::make_unique<Client>(proxy.port());
        Client second(proxy.port());
        first->handshake(777, 2);
        second.handshake(777, 2);
        // Connecting does not mean being counted yet. Without this wait, of up to 1 s, the third
        // client could take one of the two slots and be served.
        for (int i = 0; i < 200 && proxy.proxy().pending_connections() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Client third(proxy.port());
        EXPECT_TRUE(third.closed()) << "over the cap: closed unanswered";
        first.reset();  // its slot comes back once the proxy sees it gone
        // The second client keeps its slot, so the count falls to 1, not 0.
        for (int i = 0; i < 400 && proxy.proxy().pending_connections() > 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Client fourth(proxy.port());
        // The old protocol is deliberate: it draws an immediate refusal packet. A connection over
        // the cap is closed without any packet, so receiving one proves that the fourth client got
        // a slot.
        fourth.handshake(776, 2);
        EXPECT_TRUE(std::holds_alternative<protocol::ClientboundLoginPacket>(fourth.read_login()));
    }
}

TEST(FrontDoor, AddressCapsCountAnIpv6AddressByItsSlash64) {
    const std::pair<const char*, const char*> groups[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"2001:db8:0:1::a", "2001:db8:0:1::/64"},
        {"2001:DB8:0:1:ffff:ffff:ffff:ffff", "2001:db8:0:1::/64"},
        {"2001:db8:0:2::1", "2001:db8:0:2::/64"},
        {"::1", "0:0:0:0::/64"},
    };
    // An IPv4 address is its own group. An IPv6 address is cut to its first four 16-bit parts, in
    // lower case and with "::" expanded, so different spellings of one block compare equal.
    for (const auto& [ip, group] : groups) EXPECT_EQ(address_group(ip), group) << ip;

    // No listener is needed, as the slots are taken and released directly. The count runs 1, 2,
    // refused, 3, 4, 5, then 4 after the release and 5 again at the end: a refused attempt must
    // not be counted.
    PlayerProxy proxy(
        PlayerProxyConfig{.limits = {.pending_total = 100, .pending_per_address = 2}});
    EXPECT_TRUE(proxy.take_pending_slot("2001:db8:0:1::a"));
    EXPECT_TRUE(proxy.take_pending_slot("2001:db8:0:1::b"));
    EXPECT_FALSE(proxy.take_pending_slot("2001:db8:0:1:ffff::1")) << "the same host's block";
    EXPECT_TRUE(proxy.take_pending_slot("2001:db8:0:2::1"));
    EXPECT_TRUE(proxy.take_pending_slot("192.0.2.1"));
    EXPECT_TRUE(proxy.take_pending_slot("192.0.2.2"));
    // Leaves only the slot of "::b" in that block, so the new address "::c" fits under the cap of
    // 2 even though it never held a slot itself.
    proxy.release_pending_slot("2001:db8:0:1::a");
    EXPECT_TRUE(proxy.take_pending_slot("2001:db8:0:1::c"));
    EXPECT_EQ(proxy.pending_connections(), 5U);
}

TEST(FrontDoor, PlayersHeldAfterTheirLoginAreCappedWithAClearText) {
    for (const bool per_address : {true, false}) {
        SCOPED_TRACE(per_address ? "per address" : "in total");
        ProxyLimits limits{.held_total = per_address ? 100U : 2U,
                           .held_per_address = per_address ? 2U : 100U};
        // Waiting mode is what keeps the players held once their login completes; with no engine
        // behind the port, none of them can move on into a game.
        Proxy proxy(PlayerProxyConfig{.game_addr = loopback(closed_port()),
                                      .compression_threshold = -1,
                                      .timeouts = short_timeouts(),
                                      .limits = limits},
                    ProxyMode::Waiting);
        auto alex = std::make_unique<Client>(proxy.port());
        alex->log_in("Alex");
        // The session is listed only after the login's last step: wait for it, or Late may
        // find room.
        ASSERT_TRUE(proxy.log().wait_for("Holding Alex until the game accepts them"));
        Client steve(proxy.port());
        steve.log_in("Steve");
        ASSERT_TRUE(proxy.log().wait_for("Holding Steve until the game accepts them"));

        Client late(proxy.port());
        // The login is sent step by step, because the refusal arrives as a login packet in place
        // of the login's next step.
        late.handshake(777, 2);
        late.send(protocol::ServerboundLoginPacket{
            protocol::ServerboundLoginPacket::LoginStart{
                "Late",
                {}}}.encode());
        const auto refusal = late.read_login();
        // The text on the right is evaluated only when the assertion fails, and the variant then
        // holds the error string, so std::get is valid there.
        ASSERT_TRUE(std::holds_alternative<protocol::ClientboundLoginPacket>(refusal))
            << std::get<std::string>(refusal);
        const auto* disconnect = std::get_if<protocol::ClientboundLoginPacket::Disconnect>(
            &std::get<protocol::ClientboundLoginPacket>(refusal).value);
        ASSERT_TRUE(disconnect);
        EXPECT_EQ(disconnect->reason_json,
                  login_disconnect_text(
                      "velmora.proxy.full",
                      "Too many players are waiting for the server. Try again in a moment."));
        EXPECT_TRUE(late.closed());

        // A held player who leaves makes room.
        alex.reset();
        // The place is free only once the proxy has noticed the departure. Connecting sooner could
        // find Alex and Steve both still counted and be refused.
        ASSERT_TRUE(proxy.log().wait_for("Alex left through the proxy"));
        Client again(proxy.port());
        again.log_in("Again");
        EXPECT_TRUE(proxy.log().wait_for("Holding Again until the game accepts them"));
    }
}

TEST(FrontDoor, AcceptFailuresBackOffInsteadOfSpinning) {
    // Waiting on this clock moves it forward by itself, so the back-off costs no real time and can
    // be measured exactly. The proxy receives a pointer to it, so the clock is declared first and
    // outlives the proxy.
    velmora::testing::ManualClock clock(velmora::testing::ManualClock::Mode::auto_advance);
    auto proxy = std::make_shared<PlayerProxy>(PlayerProxyConfig{.clock = &clock});
    int calls = 0;
    const auto start = clock.now();
    proxy->accept_loop([&]() -> std::expected<platform::Socket, std::error_code> {
        // Calls 1 to 5 fail with an error that may pass, and each must be followed by one
        // back-off. Call 6 reports a closed listener, which must end the loop without another
        // wait: 6 calls, 5 waits. If the loop did not stop on that error, this test would never
        // return.
        if (++calls <= 5)
            return std::unexpected(std::make_error_code(std::errc::too_many_files_open));
        return std::unexpected(
            std::make_error_code(std::errc::bad_file_descriptor));  // listener closed
    });
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(clock.now() - start, 5 * ProxyTimeouts{}.accept_backoff);
    // The exact comparison above would also hold for a back-off of zero, so the default itself is
    // bounded: five failures cost between 250 and 500 ms.
    EXPECT_GE(ProxyTimeouts{}.accept_backoff, std::chrono::milliseconds(50));
    EXPECT_LE(ProxyTimeouts{}.accept_backoff, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace velmora::server::proxy

namespace velmora::server::proxy {
namespace {

using namespace testing;

// A server-list client of our own on Node's net module (tests/node/status_peer.js) reads the
// status through the relay and checks the pong, as a server list would.
TEST(FrontDoor, AServerListClientReadsTheStatusThroughTheRelay) {
    const std::filesystem::path peers = VELMORA_PROXY_NODE_PEERS;
    if (!velmora::testing::have_program("node"))
        VELMORA_PEER_MISSING() << "node runs the status client; scripts/setup installs it";
    const std::string game_status =
        R"({"description":{"text":"Velmora"},"players":{"max":20,"online":2},"version":{"name":"26.3","protocol":777}})";
    // The engine stays up for both cases, so the made-up answer in the second one comes from the
    // Waiting mode and not from a failed connection.
    Engine engine(nlohmann::json{{"game_status", game_status}});
    // An older client's protocol comes back in the made-up answer.
    const std::tuple<ProxyMode, int, std::string> cases[] = {
        {ProxyMode::Accepting, 777, game_status},
        {ProxyMode::Waiting, 47, restarting_status(47)},
    };
    for (const auto& [mode, protocol, expected] : cases) {
        SCOPED_TRACE(protocol);
        Proxy proxy(PlayerProxyConfig{.game_addr = engine.address()}, mode);
        const auto peer = velmora::testing::run_process(
            {"node", (peers / "status_peer.js").string(), "127.0.0.1", std::to_string(proxy.port()),
             std::to_string(protocol), "2"});
        ASSERT_EQ(peer.exit_code, 0) << peer.err;
        // Only the first line of output is the status. Without a line break, find returns npos and
        // substr yields the whole output, so the comparison still works.
        EXPECT_EQ(peer.out.substr(0, peer.out.find('\n')), expected);
    }
}

}  // namespace
}  // namespace velmora::server::proxy
