// Management connections over loopback: the opening handshake byte for byte, the message
// phase with raw frames, the admission limits, and sessions driven by npm's `ws` and the
// JDK's java.net.http WebSocket client.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "client_frames.hpp"
#include "peer_check.hpp"
#include "service_harness.hpp"
#include "velmora/platform/socket_control.hpp"
#include "velmora/server/management/websocket.hpp"

namespace velmora::server::management {
namespace {

using test::Bytes;
using test::Service;

// Checks a live management service over real sockets, byte for byte where the answer is fixed. The
// tests start their own Service and talk to it through this raw client, which sends whatever bytes
// it is given, or through outside WebSocket clients run as child processes. A raw session sends an
// upgrade request, reads the head and then trades frames, in that order, since head and frames
// share one stream. Where a result depends on how many connections are open, the test first waits
// for the service's live count.
class RawClient {
  public:
    explicit RawClient(std::uint16_t port, const char* host = "127.0.0.1") {
        auto address = platform::SocketAddress::from_literal(host, port);
        socket_ = std::move(*platform::Socket::connect(*address, std::chrono::seconds(5)));
    }
    // A failed assertion here marks the test as failed but returns only from this function, so the
    // calling test runs on.
    void send(std::string_view bytes) {
        ASSERT_TRUE(
            socket_.send({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    }
    void send(const Bytes& bytes) { ASSERT_TRUE(socket_.send(bytes)); }
    // Closes only the sending half, so the answer can still be read.
    void finish_sending() { platform::shutdown_send(socket_); }
    // Everything up to the end of the stream.
    std::string read_all() {
        std::string out;
        std::array<std::uint8_t, 4096> buffer;
        for (;;) {
            auto got = socket_.receive(buffer);
            // An error ends the reading just like an orderly end, so this can't tell a reset
            // connection from a closed one.
            if (!got || *got == 0) return out;
            out.append(reinterpret_cast<const char*>(buffer.data()), *got);
        }
    }
    // Up to and including the blank line after the head.
    std::string read_head() {
        std::string out;
        // Read one byte at a time so that nothing past the blank line is taken, and a frame right
        // behind the head is left for read_frame.
        while (!out.ends_with("\r\n\r\n")) {
            std::uint8_t byte;
            auto got = socket_.receive({&byte, 1});
            if (!got || *got == 0) break;
            out += static_cast<char>(byte);
        }
        return out;
    }
    // One unmasked server frame: its opcode and payload.
    std::pair<int, std::string> read_frame() {
        auto head = read_exact(2);
        // Opcode -1 stands for a stream that ended before a frame came, and matches no real
        // opcode.
        if (head.size() < 2) return {-1, ""};
        std::uint64_t n = static_cast<std::uint8_t>(head[1]) & 0x7F;
        if (n >= 126) {
            const auto ext = read_exact(n == 126 ? 2 : 8);
            n = 0;
            for (const char c : ext) n = n << 8 | static_cast<std::uint8_t>(c);
        }
        return {static_cast<std::uint8_t>(head[0]) & 0x0F, read_exact(n)};
    }
    // Comes back short when the stream ends early, so callers that care must compare the size.
    std::string read_exact(std::size_t n) {
        std::string out;
        while (out.size() < n) {
            std::uint8_t byte;
            auto got = socket_.receive({&byte, 1});
            if (!got || *got == 0) break;
            out += static_cast<char>(byte);
        }
        return out;
    }
    void send_text(std::string_view text) { send(test::client_frame({1, test::bytes(text)})); }

  private:
    platform::Socket socket_;
};

// The expected accept values below are derived from this key, so changing it means working both of
// them out again.
const std::string upgrade_headers =
    "Host: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
const std::string bearer = fmt::format("Authorization: Bearer {}\r\n", test::secret);
const std::string accepted =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
const std::string accepted_with_protocol =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-WebSocket-Protocol: "
    "minecraft-v1\r\n\r\n";

// The whole refusal is compared, header order included; only the content length is worked out from
// the body.
std::string refusal(int status, std::string_view reason, std::string_view body) {
    return fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
        "Connection: close\r\nContent-Length: {}\r\n\r\n{}",
        status, reason, body.size(), body);
}
std::string unauthorized(std::string_view message) {
    return refusal(401, "Unauthorized",
                   fmt::format(R"({{"error":"Unauthorized","message":"{}"}})", message));
}

// The rows fix which check wins when several would fail. A wrong key on another path is answered
// 401, and the right key on that path 404, so a client without the key learns nothing about paths.
// Only a request with the right key and path gets as far as the 400 for a missing upgrade.
TEST(ManagementConnection, AnswersTheOpeningRequestByTheKeyThenThePathThenTheUpgrade) {
    Service s;
    const std::string protocol =
        fmt::format("Sec-WebSocket-Protocol: minecraft-v1, {}\r\n", test::secret);
    const std::string origin = fmt::format("Origin: {}\r\n", test::allowed_origin);
    struct Case {
        const char* name;
        std::string request;
        std::string answer;
    };
    // Both ways to send the key are covered: an Authorization header, which needs no origin, and
    // the second entry of the subprotocol list, which needs an allowed one. An authorization of
    // another scheme does not stand in the way of the subprotocol.
    const std::vector<Case> cases{
        {"bearer", "GET / HTTP/1.1\r\n" + upgrade_headers + bearer + "\r\n", accepted},
        {"bearer, two-word request line", "GET /\r\n" + upgrade_headers + bearer + "\r\n",
         accepted},
        {"scheme word in lower case",
         "GET / HTTP/1.1\r\n" + upgrade_headers + "Authorization: bearer " + test::secret +
             "\r\n\r\n",
         unauthorized("Missing API key")},
        {"wrong bearer key",
         "GET / HTTP/1.1\r\n" + upgrade_headers + "Authorization: Bearer nope\r\n\r\n",
         unauthorized("Invalid API key")},
        {"empty bearer key",
         "GET / HTTP/1.1\r\n" + upgrade_headers + "Authorization: Bearer \r\n\r\n",
         unauthorized("Missing API key")},
        {"subprotocol from an allowed origin",
         "GET / HTTP/1.1\r\n" + upgrade_headers + protocol + origin + "\r\n",
         accepted_with_protocol},
        {"subprotocol after a basic authorization",
         "GET / HTTP/1.1\r\n" + upgrade_headers + "Authorization: Basic eDp5\r\n" + protocol +
             origin + "\r\n",
         accepted_with_protocol},
        {"subprotocol from another origin",
         "GET / HTTP/1.1\r\n" + upgrade_headers + protocol + "Origin: https://evil.example\r\n\r\n",
         unauthorized("Origin Not Allowed")},
        {"subprotocol without origin", "GET / HTTP/1.1\r\n" + upgrade_headers + protocol + "\r\n",
         unauthorized("Origin Not Allowed")},
        {"subprotocol with a wrong key",
         "GET / HTTP/1.1\r\n" + upgrade_headers + "Sec-WebSocket-Protocol: minecraft-v1, nope\r\n" +
             origin + "\r\n",
         unauthorized("Invalid API key")},
        {"subprotocol without the comma",
         "GET / HTTP/1.1\r\n" + upgrade_headers + "Sec-WebSocket-Protocol: minecraft-v1\r\n" +
             origin + "\r\n",
         unauthorized("Missing API key")},
        {"other path, wrong key",
         "GET /x HTTP/1.1\r\n" + upgrade_headers + "Authorization: Bearer no\r\n\r\n",
         unauthorized("Invalid API key")},
        {"other path, right key", "GET /x HTTP/1.1\r\n" + upgrade_headers + bearer + "\r\n",
         refusal(404, "Not Found", R"({"error":"the management protocol is served on /"})")},
        {"a query after the path", "GET /?a=1 HTTP/1.1\r\n" + upgrade_headers + bearer + "\r\n",
         accepted},
        {"upgrade in mixed case",
         "GET / HTTP/1.1\r\nUpgrade: WebSocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
             bearer + "\r\n",
         accepted},
        {"no key header", "GET / HTTP/1.1\r\nUpgrade: websocket\r\n" + bearer + "\r\n",
         refusal(400, "Bad Request", R"({"error":"not a WebSocket upgrade"})")},
        {"one-word request line", "GET\r\n\r\n",
         refusal(400, "Bad Request", R"({"error":"malformed request line"})")},
        {"nothing sent", "", refusal(400, "Bad Request", R"({"error":"malformed request line"})")},
        {"a body too large", "GET / HTTP/1.1\r\nContent-Length: 1048577\r\n" + bearer + "\r\n",
         refusal(413, "Payload Too Large", R"({"error":"the body is too large"})")},
        {"a request line too long", "GET /" + std::string(8190, 'a') + "\r\n",
         refusal(400, "Bad Request", R"({"error":"line too long"})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(s.port);
        client.send(c.request);
        // Without the half-close the service would go on waiting for a request line. Closing the
        // sending side shows it that none will come.
        if (c.request.empty()) client.finish_sending();
        // An accepted connection stays open, so only its head is read; reading to the end would
        // block. Refusals are read to the end, which also proves that the service closes after
        // them.
        EXPECT_EQ(c.answer.starts_with("HTTP/1.1 101") ? client.read_head() : client.read_all(),
                  c.answer);
    }
}

TEST(ManagementConnection, AnswersMessagesAndBatches) {
    Service s;
    RawClient client(s.port);
    client.send("GET / HTTP/1.1\r\n" + upgrade_headers + bearer + "\r\n");
    // An assertion that stops the test, since every later step needs an upgraded connection.
    ASSERT_EQ(client.read_head(), accepted);
    const std::string number = "1";  // the service's first upgraded connection
    // Replies are compared as exact text, with keys in alphabetical order. Here allowlist/add
    // answers with its first parameter, which is why [[1]] comes back as [1]. A batch leaves out
    // its notifications and an empty batch gives an empty one.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"id":1,"method":"server/status"})",
         R"({"id":1,"jsonrpc":"2.0","result":{"connection":)" + number + "}}"},
        {"7", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {"[]", "[]"},
        {R"([{"id":1,"method":"server/status"},{"id":2,"method":"allowlist/add","params":[[1]]}])",
         R"([{"id":1,"jsonrpc":"2.0","result":{"connection":)" + number +
             R"(}},{"id":2,"jsonrpc":"2.0","result":[1]}])"},
        {R"([{"method":"server/status"},{"id":3,"method":"server/status"}])",
         R"([{"id":3,"jsonrpc":"2.0","result":{"connection":)" + number + "}}]"},
        // A batch element that is not an object is refused alone; the rest are still answered.
        {R"([{"id":1,"method":"server/status"},5,{"id":2,"method":"server/status"}])",
         R"([{"id":1,"jsonrpc":"2.0","result":{"connection":)" + number +
             R"(}},{"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"},{"id":2,"jsonrpc":"2.0","result":{"connection":)" +
             number + "}}]"},
    };
    for (const auto& [request, reply] : cases) {
        client.send_text(request);
        // Opcode 1 in the pair also checks that replies are text frames.
        EXPECT_EQ(client.read_frame(), std::make_pair(1, reply)) << request;
    }
    client.send_text("{");
    const auto [opcode, parse] = client.read_frame();
    EXPECT_EQ(opcode, 1);
    // Only the text around the data member is compared, so the parser's own wording may change
    // without breaking the test.
    EXPECT_TRUE(parse.starts_with(R"({"error":{"code":-32700,"data":")")) << parse;
    EXPECT_TRUE(parse.ends_with(R"(","message":"Parse error"},"id":null,"jsonrpc":"2.0"})"))
        << parse;

    // Nesting past 128 levels is refused before it is parsed; 128 levels are fine.
    const auto nested = [](int depth) {
        return R"({"id":4,"method":"allowlist/add","params":[)" + std::string(depth - 2, '[') +
               std::string(depth - 2, ']') + "]}";
    };
    // 30000 levels make about 60000 characters, still under the message limit of 65536 bytes, so
    // the refusal comes from the depth and not from the size.
    client.send_text(nested(30000));
    EXPECT_EQ(
        client.read_frame().second,
        R"({"error":{"code":-32700,"data":"nested more than 128 levels deep","message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
    client.send_text(nested(128));
    // Only the start is compared; it shows that the nested value was parsed and answered.
    EXPECT_TRUE(client.read_frame().second.starts_with(R"({"id":4,"jsonrpc":"2.0","result":[[)"));

    // A notification gets nothing: the next frame is the next request's reply.
    client.send_text(R"({"method":"server/status"})");
    client.send_text(R"({"id":9,"method":"server/status"})");
    EXPECT_TRUE(client.read_frame().second.starts_with(R"({"id":9,)"));

    // A framing failure ends the session with a close of status 1000.
    client.send(test::client_frame({1, test::bytes("x"), true, false}));
    // The two payload bytes are 0x03E8, which is 1000.
    EXPECT_EQ(client.read_frame(), std::make_pair(8, std::string("\x03\xe8", 2)));
    // Nothing follows the close frame, and the stream really ends.
    EXPECT_EQ(client.read_all(), "");
}

TEST(ManagementConnection, NumbersUpgradedConnectionsFromOneNeverReusingANumber) {
    Service s;
    // Each round puts a refused connection before the accepted one, which shows that refusals use
    // up no number. The accepted client closes at the end of its round, so the next expected
    // number also shows that a freed one is not given out again.
    for (std::uint32_t expected : {1U, 2U, 3U}) {
        RawClient refused(s.port);
        refused.send("GET / HTTP/1.1\r\n" + upgrade_headers + "\r\n");
        // Reading to the end means the refusal is complete before the next connection starts.
        EXPECT_TRUE(refused.read_all().starts_with("HTTP/1.1 401"));
        RawClient client(s.port);
        client.send("GET / HTTP/1.1\r\n" + upgrade_headers + bearer + "\r\n");
        ASSERT_EQ(client.read_head(), accepted);
        client.send_text(R"({"id":1,"method":"server/status"})");
        EXPECT_EQ(
            client.read_frame().second,
            fmt::format(R"({{"id":1,"jsonrpc":"2.0","result":{{"connection":{}}}}})", expected));
    }
}

// 64 connections at most; and one address can't fill them with connections that never
// authenticate, since those are capped per address while upgraded ones are not.
TEST(ManagementConnection, AdmitsSixtyFourAndFewSilentOnesPerAddress) {
    Service s("::");
    {
        // Held by pointer so that pop_back destroys a client and with it closes exactly one
        // connection.
        std::vector<std::unique_ptr<RawClient>> silent;
        for (std::size_t i = 0; i < handshakes_per_address; ++i)
            silent.push_back(std::make_unique<RawClient>(s.port));
        // A connect can return before the service has counted the connection. Without this wait
        // the next client might be counted before a silent one and be let in.
        s.wait_for_live(handshakes_per_address);
        RawClient turned_away(s.port);
        EXPECT_EQ(turned_away.read_all(), "") << "closed at once, no byte sent";
        // A client from another address still gets in meanwhile.
        RawClient real(s.port, "::1");
        real.send("GET / HTTP/1.1\r\n" + upgrade_headers + bearer + "\r\n");
        EXPECT_EQ(real.read_head(), accepted);
        // Counts the silent connections plus the upgraded one from ::1, which stays open to the
        // end of the block.
        s.wait_for_live(handshakes_per_address + 1);
        // Once one silent connection ends, its address may open another.
        silent.pop_back();
        // One silent connection fewer, with the upgraded one still counted, brings the total back
        // to this number. The wait is needed because the service notices a closed socket only
        // after a while.
        s.wait_for_live(handshakes_per_address);
        RawClient again(s.port);
        again.send("GET / HTTP/1.1\r\n" + upgrade_headers + bearer + "\r\n");
        EXPECT_EQ(again.read_head(), accepted);
    }
    // The block's clients are closed by now, but the service must have let go of them before the
    // second half fills it to the limit.
    s.wait_for_live(0);

    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::size_t i = 0; i < connection_limit; ++i) {
        clients.push_back(std::make_unique<RawClient>(s.port));
        clients.back()->send("GET / HTTP/1.1\r\n" + upgrade_headers + bearer + "\r\n");
        // Reading the answer before opening the next connection keeps unfinished handshakes from
        // piling up to the per-address cap, so the loop tests only the overall limit.
        ASSERT_EQ(clients.back()->read_head(), accepted) << i;
    }
    RawClient sixty_fifth(s.port);
    // Past the limit the service closes without an answer, so the empty text is the expected
    // result and not a lost one.
    EXPECT_EQ(sixty_fifth.read_all(), "");
    clients.pop_back();
    // Without the wait, the next client could arrive while the closed one still holds its place.
    s.wait_for_live(connection_limit - 1);
    RawClient admitted(s.port);
    admitted.send("GET / HTTP/1.1\r\n" + upgrade_headers + bearer + "\r\n");
    EXPECT_EQ(admitted.read_head(), accepted);
}

// Text after the last newline is dropped: "a\nb" gives only "a". A final newline adds no empty
// line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The options travel as one JSON argument, so they need no quoting. The call returns once the
// script has ended, with its output and error text.
testing::ProcessResult ws_session(const nlohmann::json& options) {
    return testing::run_process(
        {"node", (test::node_peers() / "ws_session.js").string(), options.dump()});
}

TEST(ManagementConnection, TheWsClientHoldsASessionPlainAndOverTls) {
    VELMORA_REQUIRE_PEER(test::have_node_module("ws"), "npm ws (scripts/setup)");
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        // A new service for each transport starts its numbering again, which is why both rounds
        // expect connection 1.
        Service s(tls);
        const auto bearer_session =
            ws_session({{"url", s.url(tls)},
                        {"headers", {{"Authorization", std::string("Bearer ") + test::secret}}}});
        // The text after "open " is the agreed subprotocol, empty here since the key came in a
        // header. The error output is shown on a mismatch, because the script's own failures land
        // there.
        EXPECT_EQ(lines_of(bearer_session.out),
                  (std::vector<std::string>{
                      "open ",
                      R"(message {"id":1,"jsonrpc":"2.0","result":{"connection":1}})",
                      R"(message {"id":2,"jsonrpc":"2.0","result":{"connection":1}})",
                      "pong p",
                      "close 4000 ",
                  }))
            << bearer_session.err;
        const auto subprotocol = ws_session({{"url", s.url(tls)},
                                             {"protocols", {"minecraft-v1", test::secret}},
                                             {"origin", test::allowed_origin}});
        // Guards the [0] on the next line, which would read past the end if the script had printed
        // nothing.
        ASSERT_FALSE(lines_of(subprotocol.out).empty()) << subprotocol.err;
        EXPECT_EQ(lines_of(subprotocol.out)[0], "open minecraft-v1");
        // The key is right here and only the origin differs, so the 401 can come from nothing but
        // the origin check.
        const auto refused = ws_session({{"url", s.url(tls)},
                                         {"protocols", {"minecraft-v1", test::secret}},
                                         {"origin", "https://evil.example"}});
        EXPECT_EQ(refused.out,
                  "refused 401 {\"error\":\"Unauthorized\",\"message\":\"Origin Not Allowed\"}\n");
    }
}

// A frame written by another thread while the connection thread waits in a TLS read goes out
// at once; the stream's writer side never waits for its reader.
TEST(ManagementConnection, ANotificationReachesAClientThatSendsNothing) {
    VELMORA_REQUIRE_PEER(test::have_node_module("ws"), "npm ws (scripts/setup)");
    for (const bool tls : {false, true}) {
        Service s(tls);
        // Needs a thread of its own because ws_session blocks this one until the client has ended.
        std::thread notifier([&] {
            // Waits for the client's registration, then writes as the notification sender does.
            std::unique_lock lock(s.service->admission_mutex);
            // Both parts are needed: before the client connects, handshaking is empty too but live
            // is 0, and during its handshake live may be 1 already while handshaking is not empty.
            s.service->admission_changed.wait(
                lock, [&] { return s.service->handshaking.empty() && s.service->live == 1; });
            // Released before the polling and the write, so that neither holds up the service's
            // own use of this mutex.
            lock.unlock();
            for (;;) {
                // The client may have finished its handshake and not yet be in this list, hence
                // the loop with a yield between tries.
                const auto clients = s.service->clients.snapshot();
                if (!clients.empty()) {
                    (void)websocket::write_text(
                        *clients.front().second->stream,
                        R"({"jsonrpc":"2.0","method":"minecraft:notification/server/started"})");
                    return;
                }
                std::this_thread::yield();
            }
        });
        // In listen mode the client sends nothing of its own, so the connection thread sits in its
        // read while the notifier writes.
        const auto listened =
            ws_session({{"url", s.url(tls)},
                        {"mode", "listen"},
                        {"headers", {{"Authorization", std::string("Bearer ") + test::secret}}}});
        // The thread uses s by reference and must be finished before s is destroyed at the end of
        // the round.
        notifier.join();
        EXPECT_EQ(
            lines_of(listened.out),
            (std::vector<std::string>{
                "open ",
                R"(message {"jsonrpc":"2.0","method":"minecraft:notification/server/started"})",
                "close 1000 "}))
            << listened.err;
    }
}

TEST(ManagementConnection, JavasWebSocketClientHoldsASession) {
    VELMORA_REQUIRE_PEER(testing::have_program("java"), "java (JDK)");
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        Service s(tls);
        // Both ways of sending the key run against the same service, so the second run gets a
        // higher connection number than the first.
        for (const char* mode : {"bearer", "subprotocol"}) {
            const auto run = VELMORA_RUN_JAVA(
                "ManagementClient", {s.url(tls), mode, test::secret, test::allowed_origin});
            EXPECT_EQ(run.exit_code, 0) << run.err;
            // The expected number is read from the service after the run instead of being fixed.
            // That holds because no other client connects to it, so the last number given out
            // belongs to this run.
            EXPECT_EQ(lines_of(run.out),
                      (std::vector<std::string>{
                          std::string("open ") +
                              (std::string_view(mode) == "subprotocol" ? "minecraft-v1" : ""),
                          R"(text {"id":1,"jsonrpc":"2.0","result":{"connection":)" +
                              std::to_string(s.service->connection_numbers.load()) + "}}",
                          R"(text {"id":2,"jsonrpc":"2.0","result":[{"name":"Alex"}]})",
                          "pong ping",
                          "close 1000",
                      }))
                << run.err;
        }
    }
}

}  // namespace
}  // namespace velmora::server::management
