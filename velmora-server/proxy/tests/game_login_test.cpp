// The login to the engine on a player's behalf: the forwarding answer checked by the JDK and
// by the test engine, and every way the engine can end the login.
#include <gtest/gtest.h>

#include "proxy_harness.hpp"
#include "velmora/protocol/uuid.hpp"
#include "velmora/server/proxy/game_login.hpp"
#include "velmora/testing/hex.hpp"
#include "velmora/testing/process.hpp"

namespace velmora::server::proxy {
namespace {

using namespace testing;

// Builds a complete login request that a test then changes in one or two fields. The UUID is
// derived from the same name that goes into the request, so a test that changes the name must
// change the UUID too. The 500 ms read timeout lets the case with a silent engine end quickly.
GameLoginRequest request_for(const platform::SocketAddress& engine, std::string ip = "192.0.2.7") {
    GameLoginRequest r;
    r.name = "Alex";
    r.uuid = protocol::uuid_to_bytes(protocol::offline_player_uuid("Alex"));
    r.intent = 2;
    r.client_ip = std::move(ip);
    r.game_addr = engine;
    r.forwarding_secret = std::string(test_secret);
    r.read_timeout = std::chrono::milliseconds(500);
    return r;
}

// Two lowercase digits for each byte, so 9 becomes "09". The tests compare this text with the
// packet bodies the engine recorded as hex.
std::string hex_of(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (const auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

TEST(GameLogin, ForwardingAnswersAreSignedOverEveryFollowingByte) {
    // Nothing connects in this test, so the engine address is just a filler. The requests go
    // straight to the functions that build the forwarding answer.
    GameLoginRequest v4 = request_for(loopback(1));
    GameLoginRequest v6 = request_for(loopback(1), "2001:db8::7");
    v6.properties = {{"textures", "dmFsdWU=", "c2ln"}, {"plain", "v", std::nullopt}};
    // Copied from v4 so that the secret is the one difference between the two requests.
    GameLoginRequest other_secret = v4;
    other_secret.forwarding_secret = "abc";

    // The field layout: version, address, UUID, name, properties (a missing signature is a 0).
    const auto fields = forwarding_fields(v6);
    // The fields carry no names or offsets, so the reads must follow the order in which they were
    // written. One wrong length would shift all later reads.
    protocol::PacketReader in(fields);
    EXPECT_EQ(*in.read_varint(), 1);
    EXPECT_EQ(*in.read_string(100), "2001:db8::7");
    EXPECT_EQ(*in.read_uuid(), v6.uuid);
    EXPECT_EQ(*in.read_string(16), "Alex");
    EXPECT_EQ(*in.read_varint(), 2);
    EXPECT_EQ(*in.read_string(100), "textures");
    EXPECT_EQ(*in.read_string(100), "dmFsdWU=");
    EXPECT_TRUE(*in.read_bool());
    EXPECT_EQ(*in.read_string(100), "c2ln");
    EXPECT_EQ(*in.read_string(100), "plain");
    EXPECT_EQ(*in.read_string(100), "v");
    EXPECT_FALSE(*in.read_bool());
    // Reading to the exact end shows that nothing follows the flag for the missing signature.
    EXPECT_TRUE(in.at_end());
    EXPECT_EQ(forwarding_fields(v4).back(), 0) << "no properties: the count 0 ends the data";

    // One line for each request: the secret, a space, then the answer in hex. The Java peer
    // replies with one line for each in the same order, which is how the expected output below
    // maps back to the cases.
    std::string input;
    for (const auto* r : {&v4, &v6, &other_secret})
        input += r->forwarding_secret + " " + hex_of(forwarding_data(*r)) + "\n";
    // Flips the lowest bit of the last byte and leaves the rest alone. A signature that covers the
    // data up to its end no longer matches, hence the "bad" in the fourth place.
    auto tampered = forwarding_data(v4);
    tampered.back() ^= 1;
    input += std::string(test_secret) + " " + hex_of(tampered) + "\n";
    const auto jdk = VELMORA_RUN_JAVA("ForwardingPeer", {}, input);
    ASSERT_EQ(jdk.exit_code, 0) << jdk.err;
    EXPECT_EQ(jdk.out, "ok\nok\nok\nbad\n");
}

TEST(GameLogin, TheEngineVerifiesTheLoginAndCompressionCarriesOver) {
    // The engine is told to compress packets during login, so login_to_game must apply this to the
    // connection before it hands it back.
    Engine engine(nlohmann::json{{"game_compression", 256}});
    auto request = request_for(engine.address(), "2001:db8::7");
    request.properties = {{"textures", "v", "s"}};
    auto game = login_to_game(request);
    ASSERT_TRUE(game) << game.error().text;
    const auto record = engine.forwarding_record();
    ASSERT_TRUE(record);
    EXPECT_TRUE((*record)["signature_ok"].get<bool>());
    const auto& fwd = (*record)["forwarding"];
    EXPECT_EQ(fwd["ip"], "2001:db8::7");
    EXPECT_EQ(fwd["name"], "Alex");
    EXPECT_EQ(fwd["uuid"], protocol::format_uuid(protocol::offline_player_uuid("Alex")));
    EXPECT_EQ(fwd["properties"],
              nlohmann::json::parse(R"([{"name":"textures","signature":"s","value":"v"}])"));
    EXPECT_EQ(fwd["rest"], 0);
    // The handshake the engine saw: protocol 777, the engine's own address, intent 2.
    const auto first = engine.records(1).front();
    EXPECT_EQ(first["state"], "handshake");
    // The handshake starts with 777 as a VarInt: 777 is 6 * 128 + 9, so the low seven bits with
    // the continuation bit give 89 and the rest gives 06. The next ten bytes are the length 9 and
    // the nine characters of the address. The literal is split in two because "\x09" would
    // otherwise take the digits 127 into the escape.
    EXPECT_TRUE(first["body"].get<std::string>().starts_with(
        "8906" + hex_of(std::span(reinterpret_cast<const std::uint8_t*>("\x09"
                                                                        "127.0.0.1"),
                                  10))));
    // Compression 256 holds on the returned connection: a large packet goes through in order.
    ASSERT_TRUE(send_login_acknowledged(*game));
    auto finish = game->read_packet();
    ASSERT_TRUE(finish);
    EXPECT_EQ(finish->id, 3);
    // 1000 bytes is above the threshold of 256, so this packet travels compressed, while the empty
    // packet after it stays below. The engine's play login (50) can follow only if it read both.
    std::vector<std::uint8_t> big(1000, 0x5a);
    ASSERT_TRUE(game->write_packet(raw_packet(2, big)));
    ASSERT_TRUE(game->write_packet(raw_packet(3)));
    EXPECT_EQ(game->read_packet()->id, 50);
    const auto records = engine.records(6);
    // Records differ in their keys, so value() with a default skips those that lack one instead of
    // throwing. The body is compared in full, since the id alone would not show that the content
    // survived decompression.
    bool saw_big = false;
    for (const auto& r : records)
        if (r.value("state", "") == "configuration" && r.value("id", -1) == 2)
            saw_big = r.value("body", "") == hex_of(big);
    EXPECT_TRUE(saw_big);
}

TEST(GameLogin, EngineEndingsByKind) {
    // The prefix is compared with the start of the error text. An empty prefix accepts whatever
    // text comes, which suits the I/O errors, where just the kind is fixed.
    struct Case {
        std::string login;
        GameLoginError::Kind kind;
        std::string text_prefix;
    };
    const std::vector<Case> cases{
        {"refuse", GameLoginError::Kind::Refused,
         R"(refused: {"text":"You are not white-listed on this server!"})"},
        {"encrypt", GameLoginError::Kind::Protocol,
         "unexpected login packet Hello { server_id: \"\", public_key: [1, 2, 3], challenge: [4, "
         "5, 6, 7], "
         "should_authenticate: true }"},
        {"drop", GameLoginError::Kind::Io, ""},
        {"silent", GameLoginError::Kind::Io, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.login);
        // Each case gets its own engine, because the way the login ends is set when the engine is
        // created.
        Engine engine(nlohmann::json{{"game_login", c.login}});
        const auto game = login_to_game(request_for(engine.address()));
        ASSERT_FALSE(game);
        EXPECT_EQ(game.error().kind, c.kind);
        EXPECT_TRUE(game.error().text.starts_with(c.text_prefix)) << game.error().text;
    }
    // No engine listens here at all. A failed connect is reported as the same kind as a connection
    // that breaks off during the login.
    const auto down = login_to_game(request_for(loopback(closed_port())));
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().kind, GameLoginError::Kind::Io);
}

TEST(GameLogin, AWrongSecretIsRefusedByTheEngine) {
    Engine engine;
    auto request = request_for(engine.address());
    // All else in the request is valid, so the secret is the one reason left for a refusal.
    request.forwarding_secret = "not the engine's secret";
    const auto game = login_to_game(request);
    ASSERT_FALSE(game);
    EXPECT_EQ(game.error().kind, GameLoginError::Kind::Refused);
    // The engine's own record shows that the signature failed, so the refusal above did not come
    // from some other check.
    EXPECT_FALSE((*engine.forwarding_record())["signature_ok"].get<bool>());
}

}  // namespace
}  // namespace velmora::server::proxy
