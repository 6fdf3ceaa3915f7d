// A player's login through the proxy to the test engine: offline with our client, online with
// a JDK client against a loopback account service with scripted answers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <tuple>

#include <nlohmann/json.hpp>

#include "proxy_harness.hpp"
#include "velmora/protocol/rsa.hpp"
#include "velmora/protocol/uuid.hpp"
#include "velmora/server/proxy/session_check.hpp"
#include "velmora/server_files/profile_lookup.hpp"
#include "velmora/testing/process.hpp"

namespace velmora::server::proxy {
namespace {

using namespace testing;
using protocol::ClientboundLoginPacket;

// A loopback account service: the discovery document at /discovery and the session
// service's /verify answering from a script. It records the verify request targets.
class AccountService {
  public:
    // What the next verify request gets. The first value is a success. The others are the ways a
    // check can fail, which the proxy sorts into two messages for the player: the name is not
    // verified, or the service is down.
    enum class Answer {
        profile,
        no_content,
        forbidden,
        not_found,
        server_error,
        malformed,
        cut_short,
        slow
    };

    // Port 0 lets the system choose a free port. The port is read before the thread starts, so
    // discovery_url() is usable as soon as the constructor is done. The thread serves one
    // connection after another and ends when accept fails.
    AccountService() {
        auto bound = platform::Listener::bind(loopback(0));
        listener_ = std::make_shared<platform::Listener>(std::move(*bound));
        port_ = listener_->local_address()->port();
        thread_ = std::thread([this] {
            for (;;) {
                auto socket = listener_->accept();
                if (!socket) return;
                serve(std::move(*socket));
            }
        });
    }
    // The order matters: the shutdown makes the blocked accept fail, which ends the loop, and then
    // join can return. Without the shutdown join would wait forever, and without the join the
    // destructor of a running std::thread would end the program. A request still being answered is
    // finished first.
    ~AccountService() {
        listener_->socket().shutdown_both();
        thread_.join();
    }

    // Called from the test's thread while the service thread reads the value, hence the atomic. It
    // is looked up when a request is answered, so set it before the client starts.
    void answer(Answer a) { answer_ = a; }
    [[nodiscard]] std::string discovery_url() const {
        return fmt::format("http://127.0.0.1:{}/discovery", port_);
    }
    // Returns a copy made under the lock, so the caller can keep it while the service thread adds
    // more targets.
    std::vector<std::string> verify_targets() {
        std::lock_guard lock(mutex_);
        return targets_;
    }

  private:
    void serve(platform::Socket socket) {
        std::string request;
        std::array<std::uint8_t, 4096> buffer{};
        // A request may arrive in pieces, so reading goes on until the blank line that ends the
        // headers. A peer that closes earlier gets no answer.
        while (request.find("\r\n\r\n") == std::string::npos) {
            auto n = socket.receive(buffer);
            if (!n || *n == 0) return;
            request.append(reinterpret_cast<const char*>(buffer.data()), *n);
        }
        // Skips the four characters of "GET " and takes all up to the next space. For "GET
        // /discovery HTTP/1.1" that space is at index 14, so 14 - 4 = 10 characters are taken.
        const auto target = request.substr(4, request.find(' ', 4) - 4);
        std::string reply;
        // Fills in reply but sends nothing; the one send is at the end of serve. Content-Length is
        // computed from the body, so the cases that need a wrong or missing length write their
        // reply by hand.
        const auto respond = [&](int status, std::string_view body, std::string_view extra = {}) {
            reply = fmt::format(
                "HTTP/1.1 {} X\r\nContent-Type: application/json\r\n{}Content-Length: {}\r\n"
                "Connection: close\r\n\r\n{}",
                status, extra, body.size(), body);
        };
        if (target == "/discovery") {
            // The doubled braces are fmt's way to write a single one. The address already has a
            // query, "?v=2", so the proxy must add its own parameters with "&".
            respond(
                200,
                fmt::format(
                    R"({{"discovery":{{"session":{{"endpoints":{{"verify":{{"uri":"http://127.0.0.1:{}/verify?v=2"}}}}}}}}}})",
                    port_));
        } else {
            {
                // The target is stored before the answer goes out, so a test whose client has
                // finished will find it. The block ends the lock here, otherwise the slow answer
                // would keep verify_targets() waiting through its sleep.
                std::lock_guard lock(mutex_);
                targets_.push_back(target);
            }
            switch (answer_.load()) {
                case Answer::profile:
                    // The second property has no value. It is there to be dropped: the online test
                    // expects just the textures to reach the engine.
                    respond(
                        200,
                        R"({"id":"069a79f4-44e9-4726-a5be-fca90e38aaf5","name":"Notch","properties":[{"name":"textures","value":"dGV4","signature":"c2ln"},{"name":"no value"}]})");
                    break;
                case Answer::no_content:
                    // A 204 has no body, so there is no Content-Length either.
                    reply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
                    break;
                case Answer::forbidden:
                    respond(403, "{}");
                    break;
                case Answer::not_found:
                    respond(404, "{}");
                    break;
                case Answer::server_error:
                    respond(500, "oops");
                    break;
                case Answer::malformed:
                    // The transfer is complete and the status is 200, but the JSON breaks off.
                    // This counts as an unverified player, unlike a body that is cut short on the
                    // way.
                    respond(200, "{\"id\": 12");
                    break;
                case Answer::cut_short:
                    // Announces 5000 bytes and closes after a few, so the client sees a broken
                    // transfer, not a bad document.
                    reply =
                        "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: "
                        "close\r\n\r\n{\"id\":\"0";
                    break;
                case Answer::slow:
                    // Three times the 500 ms that the online test allows for a request, so the
                    // proxy gives up first. The service handles one connection at a time, so a
                    // case placed after this one would wait for the rest of the sleep; that is why
                    // slow has to stay last in the table.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                    respond(200, "{}");
                    break;
            }
        }
        (void)socket.send(
            std::span(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()));
        socket.shutdown_both();
    }

    std::shared_ptr<platform::Listener> listener_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    // Shared by the test's thread and the service thread without the mutex, which guards the list
    // of targets.
    std::atomic<Answer> answer_{Answer::profile};
    std::mutex mutex_;
    std::vector<std::string> targets_;  // guarded by mutex_
};

// The key pair is made on the first call and kept, so all calls return the same key. The tests
// need that to compare the public key in Hello with this one. With 1024 bits, a ciphertext is 128
// bytes long.
RsaLoginKey login_key() {
    static const RsaLoginKey key = [] {
        auto pair = protocol::generate_rsa_key_pair(1024);
        return RsaLoginKey{*pair, protocol::encode_rsa_public_key_der(*pair)};
    }();
    return key;
}

TEST(PlayerLogin, OfflinePlayerJoinsTheEngineWithTheOfflineProfile) {
    // -1 turns compression towards the player off, so no Compression packet may come; 64 turns it
    // on. The engine's own threshold is 256 in both runs, so the two sides of the proxy are
    // compressed independently.
    for (const std::int32_t threshold : {-1, 64}) {
        SCOPED_TRACE(threshold);
        Engine engine(nlohmann::json{{"game_compression", 256}});
        Proxy proxy(
            PlayerProxyConfig{.game_addr = engine.address(), .compression_threshold = threshold});
        Client client(proxy.port());
        client.handshake(777, 3);
        client.send(protocol::ServerboundLoginPacket{
            protocol::ServerboundLoginPacket::LoginStart{
                "Steve",
                {}}}.encode());
        // The result is either a decoded packet or a text that says what went wrong, so the
        // alternative is checked before each std::get.
        auto first = client.read_login();
        if (threshold >= 0) {
            ASSERT_TRUE(std::holds_alternative<ClientboundLoginPacket>(first));
            const auto& c = std::get<ClientboundLoginPacket>(first);
            ASSERT_TRUE(std::holds_alternative<ClientboundLoginPacket::Compression>(c.value));
            EXPECT_EQ(std::get<ClientboundLoginPacket::Compression>(c.value).threshold, threshold);
            // All packets after Compression use the new format, the next one included. The client
            // must therefore switch before it reads again.
            client.connection().set_compression(threshold);
            first = client.read_login();
        }
        // The text after << is evaluated only when the assertion fails, and then the result does
        // hold a string.
        ASSERT_TRUE(std::holds_alternative<ClientboundLoginPacket>(first))
            << std::get<std::string>(first);
        const auto& packet = std::get<ClientboundLoginPacket>(first);
        const auto* finished = std::get_if<ClientboundLoginPacket::LoginFinished>(&packet.value);
        ASSERT_NE(finished, nullptr);
        const auto uuid = protocol::uuid_to_bytes(protocol::offline_player_uuid("Steve"));
        // An offline login asks no account service, so the profile has no properties and its UUID
        // comes from the name.
        EXPECT_EQ(finished->profile, (protocol::GameProfile{uuid, "Steve", {}}));
        // The id 3 stands for different packets here: login acknowledged, then the engine's finish
        // configuration, then the client's answer to it. Which one is meant depends on the state,
        // so the order of these lines cannot change.
        client.send(raw_packet(3));       // login acknowledged
        EXPECT_EQ(client.read()->id, 3);  // the engine's finish configuration
        client.send(raw_packet(3));
        EXPECT_EQ(client.read()->id, 50);  // play login
        EXPECT_EQ(client.read()->id, 38);  // and its keep-alive
        const auto record = engine.forwarding_record();
        ASSERT_TRUE(record);
        EXPECT_TRUE((*record)["signature_ok"].get<bool>());
        EXPECT_EQ((*record)["forwarding"]["ip"], "127.0.0.1");
        // Intent 3 reached the engine's handshake.
        const auto handshake = engine.records(1).front()["body"].get<std::string>();
        // The intent is the last field of the handshake, so its one byte ends the hex text.
        EXPECT_TRUE(handshake.ends_with("03")) << handshake;
        // The log is written on the proxy's side while the client runs on, so the test waits for
        // the line. After it the connection must no longer count as pending.
        EXPECT_TRUE(proxy.log().wait_for("Steve joined through the proxy (UUID "));
        EXPECT_EQ(proxy.proxy().pending_connections(), 0U);
    }
}

// Joins `client` to the engine behind the proxy (no compression) and returns the play login.
void join(Client& client, const std::string& name) {
    // Needs a proxy with compression_threshold -1, as the client's compression is not switched on
    // here. It reads up to and including the play login, so the next packet the caller reads is
    // what the engine sends after it. A failed ASSERT leaves this function but not the calling
    // test.
    client.handshake(777, 2);
    client.send(
        protocol::ServerboundLoginPacket{protocol::ServerboundLoginPacket::LoginStart{name, {}}}
            .encode());
    ASSERT_TRUE(
        std::holds_alternative<ClientboundLoginPacket>(client.read_login()));  // LoginFinished
    client.send(raw_packet(3));
    ASSERT_EQ(client.read()->id, 3);
    client.send(raw_packet(3));
    ASSERT_EQ(client.read()->id, 50);
}

TEST(PlayerLogin, AfterTheJoinTheDeadlineIsOffAndTheGameSpeaksThrough) {
    {
        SCOPED_TRACE("deadline");
        Engine engine;
        ProxyTimeouts t;
        // Long enough for the login to finish, short enough for the test to wait it out: the sleep
        // below lasts twice as long.
        t.login_deadline = std::chrono::milliseconds(300);
        Proxy proxy(PlayerProxyConfig{
            .game_addr = engine.address(), .compression_threshold = -1, .timeouts = t});
        Client client(proxy.port());
        join(client, "Steve");
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        for (int i = 0; i < 2; ++i) {
            auto keep_alive = client.read();
            ASSERT_TRUE(keep_alive) << keep_alive.error().message;
            EXPECT_EQ(keep_alive->id, 38);
        }
        // Sent after the login deadline has run out, so its arrival at the engine shows that the
        // connection was still open and relayed in this direction.
        client.send(raw_packet(27, std::vector<std::uint8_t>{1, 2, 3}));
        bool relayed = false;
        // The packet passes through other threads, so the engine's records are polled: up to 100
        // times with 10 ms between, about one second in all.
        for (int i = 0; i < 100 && !relayed; ++i) {
            for (const auto& r : engine.records())
                relayed = relayed || (r.value("state", "") == "play" && r.value("id", -1) == 27);
            if (!relayed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(relayed) << "the player's packets reach the engine";
    }
    {
        SCOPED_TRACE("kick");  // a shutdown kick holds the player instead (session tests)
        Engine engine(nlohmann::json{{"game_login", "kick"}});
        Proxy proxy(PlayerProxyConfig{.game_addr = engine.address(), .compression_threshold = -1});
        Client client(proxy.port());
        join(client, "Steve");
        // The kick directly follows the play login that join() has read. It has to reach the
        // player before the connection closes, which is why it is read before closed() is checked.
        auto kick = client.read();
        ASSERT_TRUE(kick);
        EXPECT_EQ(kick->id, 32);
        EXPECT_TRUE(client.closed());
        EXPECT_TRUE(proxy.log().wait_for("Steve left through the proxy"));
    }
}

TEST(PlayerLogin, EngineRefusalReachesThePlayerUnchanged) {
    Engine engine(nlohmann::json{{"game_login", "refuse"}});
    Proxy proxy(PlayerProxyConfig{.game_addr = engine.address()});
    Client client(proxy.port());
    client.handshake(777, 2);
    client.send(
        protocol::ServerboundLoginPacket{protocol::ServerboundLoginPacket::LoginStart{"Steve", {}}}
            .encode());
    const auto answer = client.read_login();  // before any Compression: the engine refused first
    ASSERT_TRUE(std::holds_alternative<ClientboundLoginPacket>(answer))
        << std::get<std::string>(answer);
    const auto* refusal = std::get_if<ClientboundLoginPacket::Disconnect>(
        &std::get<ClientboundLoginPacket>(answer).value);
    ASSERT_NE(refusal, nullptr);
    // The reason is compared as raw JSON text, so even a change in spacing or key order by the
    // proxy would fail the test.
    EXPECT_EQ(refusal->reason_json, R"({"text":"You are not white-listed on this server!"})");
}

TEST(PlayerLogin, OnlineModeWithTheJdkClientByAccountServiceAnswer) {
    Engine engine;
    AccountService service;
    ProxyTimeouts timeouts;
    // Has to stay well below the 1500 ms of the slow answer, or that case would no longer time
    // out.
    timeouts.session_request = std::chrono::milliseconds(500);
    Proxy proxy(PlayerProxyConfig{.key_pair = login_key(),
                                  .game_addr = engine.address(),
                                  .compression_threshold = 256,
                                  .timeouts = timeouts,
                                  .discovery_url = service.discovery_url()});
    // The two outcomes a player can see when the check fails. The Java client prints the
    // disconnect reason as JSON, so the key order is part of the comparison.
    const std::string unverified =
        R"(disconnect {"fallback":"Failed to verify username!","translate":"multiplayer.disconnect.unverified_username"})";
    const std::string down =
        R"(disconnect {"fallback":"Authentication servers are down. Please try again later, sorry!","translate":"multiplayer.disconnect.authservers_down"})";
    using A = AccountService::Answer;
    // A clear answer that does not confirm the player gives "unverified": 204, 403, 404, and a 200
    // with unreadable JSON. A 500, a broken transfer or a timeout says nothing about the player,
    // so these give "down".
    const std::vector<std::pair<A, std::string>> cases{
        {A::profile, "joined 069a79f4-44e9-4726-a5be-fca90e38aaf5 Notch"},
        {A::no_content, unverified},
        {A::forbidden, unverified},
        {A::not_found, unverified},
        {A::malformed, unverified},
        {A::server_error, down},
        {A::cut_short, down},
        {A::slow, down},
    };
    for (const auto& [answer, expected] : cases) {
        SCOPED_TRACE(expected);
        service.answer(answer);
        // Counted before the client starts, so that the check below can tell that this login
        // caused exactly one verify request.
        const auto before = service.verify_targets().size();
        const auto jdk = VELMORA_RUN_JAVA("OnlineClient", {std::to_string(proxy.port()), "notch"});
        ASSERT_EQ(jdk.exit_code, 0) << jdk.err;
        // Cuts the final newline, which leaves two lines: the server hash and the result. With
        // empty output size() - 1 wraps to a huge number, substr returns an empty string and the
        // assertion on the newline reports it.
        const auto lines = jdk.out.substr(0, jdk.out.size() - 1);
        const auto newline = lines.find('\n');
        ASSERT_NE(newline, std::string::npos) << jdk.out;
        EXPECT_EQ(lines.substr(newline + 1), expected);
        // The session service was asked with the hash the JDK computed, after the "?" already
        // there.
        const auto server_id = lines.substr(9, newline - 9);
        const auto targets = service.verify_targets();
        ASSERT_EQ(targets.size(), before + 1);
        // The request carries the name as typed, "notch", while the profile that comes back says
        // "Notch".
        EXPECT_EQ(targets.back(),
                  "/verify?v=2&username=notch&serverId=" + form_urlencode(server_id));
    }
    // The service's profile, not the typed name, went to the engine, with its signed property.
    const auto record = engine.forwarding_record();
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["forwarding"]["name"], "Notch");
    // One property is left of the two the service sent, because the one without a value is not
    // passed on.
    EXPECT_EQ((*record)["forwarding"]["properties"],
              nlohmann::json::parse(R"([{"name":"textures","signature":"c2ln","value":"dGV4"}])"));
}

TEST(PlayerLogin, OnlineHandshakeFailuresCloseTheConnection) {
    // Both cases end before the proxy would need the engine, so a closed port is enough as its
    // address.
    Proxy proxy(PlayerProxyConfig{.key_pair = login_key(), .game_addr = loopback(closed_port())});
    struct Case {
        std::string name;
        std::vector<std::uint8_t> answer;
        std::string log;
    };
    // Packs the two byte strings as they are, with no encryption, which is how the second case
    // gets its garbage.
    const auto response = [](std::vector<std::uint8_t> secret, std::vector<std::uint8_t> token) {
        return protocol::ServerboundLoginPacket{
            protocol::ServerboundLoginPacket::EncryptionResponse{secret, token}}
            .encode();
    };
    // The second case sends 128 bytes for each ciphertext, the right size for the 1024-bit key. It
    // is the content that is wrong, not the length.
    const std::vector<Case> cases{
        {"another packet", raw_packet(3), "Unexpected packet during login"},
        {"garbage ciphertexts",
         response(std::vector<std::uint8_t>(128, 1), std::vector<std::uint8_t>(128, 2)),
         "Protocol error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(proxy.port());
        client.handshake(777, 2);
        client.send(protocol::ServerboundLoginPacket{
            protocol::ServerboundLoginPacket::LoginStart{
                "Steve",
                {}}}.encode());
        // The login stops at Hello because a key pair is set. Both cases first check that the
        // proxy's offer is correct and then send their bad answer.
        const auto hello = client.read_login();
        ASSERT_TRUE(std::holds_alternative<ClientboundLoginPacket::Hello>(
            std::get<ClientboundLoginPacket>(hello).value));
        const auto& h =
            std::get<ClientboundLoginPacket::Hello>(std::get<ClientboundLoginPacket>(hello).value);
        EXPECT_EQ(h.server_id, "");
        EXPECT_EQ(h.public_key, login_key().public_der);
        EXPECT_EQ(h.challenge.size(), 4U);
        EXPECT_TRUE(h.should_authenticate);
        client.send(c.answer);
        EXPECT_TRUE(client.closed());
        // The reason follows a common prefix and differs between the two cases, so the line left
        // by the first cannot satisfy the second.
        EXPECT_TRUE(proxy.log().wait_for("A connection to the proxy ended: " + c.log));
    }
}

TEST(SessionCheck, DiscoveryAddressFromSettingEnvironmentOrDefault) {
    // Each row is the setting, the environment variable and the expected address. The setting wins
    // over the environment, and an empty string counts as not set in both. The byte 0xff cannot
    // occur in UTF-8, so that variable is passed over for the default.
    const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases{
        {"http://127.0.0.1:1/d", "http://127.0.0.1:2/e", "http://127.0.0.1:1/d"},
        {"", "http://127.0.0.1:2/e", "http://127.0.0.1:2/e"},
        {"", "", std::string(server_files::default_discovery_url)},
        {"", std::string("http://\xff/"), std::string(server_files::default_discovery_url)},
        {"", std::nullopt, std::string(server_files::default_discovery_url)},
    };
    for (const auto& [configured, env, expected] : cases) {
        // The environment belongs to the whole process, so each row sets or clears the variable
        // anew, and it is cleared after the loop so that later tests don't see it. The check is an
        // EXPECT, so a wrong row does not skip that cleanup.
        if (env)
            ::setenv("VELMORA_API_DISCOVERY", env->c_str(), 1);
        else
            ::unsetenv("VELMORA_API_DISCOVERY");
        EXPECT_EQ(discovery_address(configured), expected) << env.value_or("(unset)");
    }
    ::unsetenv("VELMORA_API_DISCOVERY");
    EXPECT_TRUE(server_files::default_discovery_url.starts_with("https://"));
}

TEST(SessionCheck, QueryAndProfileRules) {
    // The rules of HTML form encoding, not of plain URL encoding: a space becomes "+", the
    // characters * - . _ stay, "~" is escaped, and "é" is escaped as its two UTF-8 bytes C3 and
    // A9.
    EXPECT_EQ(form_urlencode("a b*-._~é"), "a+b*-._%7E%C3%A9");
    // Without a query in the address the parameters start with "?"; with one, as in the next
    // check, they are added with "&".
    EXPECT_EQ(verify_request_url("https://s/verify", "Al x", "-1f"),
              "https://s/verify?username=Al+x&serverId=-1f");
    EXPECT_EQ(verify_request_url("https://s/verify?a=1", "A", "b"),
              "https://s/verify?a=1&username=A&serverId=b");
    // The id may come with or without hyphens, and both forms must give the same profile.
    const auto hyphens =
        profile_from_session_body(R"({"id":"069a79f4-44e9-4726-a5be-fca90e38aaf5","name":"N"})");
    const auto plain =
        profile_from_session_body(R"({"id":"069a79f444e94726a5befca90e38aaf5","name":"N"})");
    ASSERT_TRUE(std::holds_alternative<protocol::GameProfile>(hyphens));
    EXPECT_EQ(std::get<protocol::GameProfile>(hyphens), std::get<protocol::GameProfile>(plain));
    // The bad bodies in turn: an id that is not hex; an id that is too short with a number for a
    // name; an array where an object is needed; and an id of 33 hex digits, one too many.
    for (const auto* body : {R"({"id":"xyz","name":"N"})", R"({"id":"00","name":5})", R"([1])",
                             R"({"id":"0123456789abcdef0123456789abcdef0","name":"N"})"})
        EXPECT_TRUE(std::holds_alternative<Unverified>(profile_from_session_body(body))) << body;
}

// A profile the client's login-finished packet could not carry (our own decoder refuses it)
// is a failed verification, not a login that breaks later.
TEST(SessionCheck, AProfileTheLoginPacketCannotCarryIsUnverified) {
    const std::string id = R"("id":"069a79f444e94726a5befca90e38aaf5")";
    // Makes a property from a name and a length for its value, so a case can hit a size limit
    // without a long literal.
    const auto property = [](std::string name, std::size_t value_bytes) {
        return nlohmann::json{{"name", std::move(name)}, {"value", std::string(value_bytes, 'v')}};
    };
    nlohmann::json sixteen = nlohmann::json::array();
    for (int i = 0; i < 16; ++i) sixteen.push_back(property("p", 1));
    // A copy of the accepted list with one more entry, so the count is all that separates the two
    // cases.
    nlohmann::json seventeen = sixteen;
    seventeen.push_back(property("p", 1));
    struct Case {
        std::string body;
        bool verified;
    };
    // The name and the number of properties are tested on both sides of their limit: 16 passes and
    // 17 fails. For a property's name and value there are just refused sizes here, 65 and 32768
    // bytes.
    const Case cases[] = {
        {"{" + id + R"(,"name":"SixteenCharsName"})", true},
        {"{" + id + R"(,"name":"SeventeenCharName"})", false},
        {"{" + id + R"(,"name":"N","properties":)" + sixteen.dump() + "}", true},
        {"{" + id + R"(,"name":"N","properties":)" + seventeen.dump() + "}", false},
        {"{" + id + R"(,"name":"N","properties":[)" + property(std::string(65, 'n'), 1).dump() +
             "]}",
         false},
        {"{" + id + R"(,"name":"N","properties":[)" + property("textures", 32768).dump() + "]}",
         false},
    };
    for (const auto& c : cases) {
        // The last body is more than 32 KB long, so the trace is cut to its first 120 characters.
        SCOPED_TRACE(c.body.substr(0, 120));
        const auto checked = profile_from_session_body(c.body);
        EXPECT_EQ(std::holds_alternative<protocol::GameProfile>(checked), c.verified);
    }
}

}  // namespace
}  // namespace velmora::server::proxy
