// The query responder: its datagram rules on a hand-driven clock, the status it gathers from
// the engine and server.properties, and the UDP service end to end.
#include <gtest/gtest.h>

#include "query_harness.hpp"
#include "velmora/server/query/query_responder.hpp"

namespace velmora::server::query::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The bytes of a literal, its zero bytes included, without the closing one.
template <std::size_t N>
Bytes lit(const char (&text)[N]) {
    // N counts the closing zero: "B\0" has N = 3 and gives two bytes, where a search for the end
    // of the string would stop after the B.
    return Bytes(text, text + N - 1);
}

// With an empty session this is the bare three-byte request.
Bytes handshake(std::initializer_list<std::uint8_t> session) {
    Bytes out{0xFE, 0xFD, 9};
    for (const auto byte : session) out.push_back(byte);
    return out;
}

// Builds a stat request of exactly the given length, cut short or padded with zeros. The token
// goes in bytes 7 to 10, highest byte first: 9513307 becomes 00 91 29 5B. The session bytes 1 to 4
// are fixed, so a test that uses others in its handshake can see which ones the reply repeats.
Bytes stat(std::uint32_t token, std::size_t length) {
    const std::uint8_t head[] = {0xFE,
                                 0xFD,
                                 0,
                                 1,
                                 2,
                                 3,
                                 4,
                                 static_cast<std::uint8_t>(token >> 24),
                                 static_cast<std::uint8_t>(token >> 16),
                                 static_cast<std::uint8_t>(token >> 8),
                                 static_cast<std::uint8_t>(token)};
    std::vector<std::uint8_t> out(length, 0);
    // A length of 9 keeps just the first two token bytes; 14 adds three zero bytes after the
    // token.
    std::copy_n(head, std::min(length, sizeof head), out.begin());
    return out;
}

platform::SocketAddress at(std::string_view ip, std::uint16_t port) {
    return *platform::SocketAddress::from_literal(ip, port);
}

// The byte-for-byte literals below spell out these values, so a change here must be made there
// too.
const QueryStatus sample_status{"A Motd",   "world", "26.3", {"Alex", "Steve"},
                                "10.0.0.5", 20,      25565};

// A responder on a manual clock with countable status builds and predictable tokens. The callbacks
// capture this, so the object must not be copied or moved, and responder comes last so that the
// members they use are initialised first.
struct Responder {
    Responder(QueryLimits limits = {})
        : responder(
              clock,
              [this]() -> std::optional<QueryStatus> {
                  // Counted before game_up is checked, so failed builds count too.
                  ++status_builds;
                  if (!game_up) return std::nullopt;
                  auto s = sample_status;
                  // Odd builds have two players and even builds one, which makes a rebuilt full
                  // stat differ from the cached one.
                  s.players.resize(status_builds % 2 == 1 ? 2 : 1);
                  return s;
              },
              [this] { return next_token++; }, limits) {}
    velmora::testing::ManualClock clock;
    int status_builds = 0;
    bool game_up = true;
    // Handed out and then incremented: the first handshake gets 9513307, the second 9513308.
    std::uint32_t next_token = 9513307;
    QueryResponder responder;
};

TEST(QueryDatagrams, StatRepliesByteForByte) {
    const SessionId session{1, 2, 3, 4};
    // The port goes out low byte first: 25565 is 0x63DD, hence DD 63. The literals are split
    // before digits because \0 followed by 2 would be read as a single octal escape.
    EXPECT_EQ(basic_stat(sample_status, session), lit("\0\1\2\3\4A Motd\0SMP\0world\0"
                                                      "2\0"
                                                      "20\0\xDD\x63"
                                                      "10.0.0.5\0"));
    // full_stat takes no session id and leaves bytes 1 to 4 zero; the responder's replies carry
    // the id there.
    const auto full = full_stat(sample_status);
    const Bytes expected =
        lit("\0\0\0\0\0splitnum\0\x80\0hostname\0A Motd\0gametype\0SMP\0game_id\0MINECRAFT\0"
            "version\0"
            "26.3\0plugins\0\0map\0world\0numplayers\0"
            "2\0maxplayers\0"
            "20\0"
            "hostport\0"
            "25565\0hostip\0"
            "10.0.0.5\0\0\1player_\0\0Alex\0Steve\0\0");
    EXPECT_EQ(full, expected);
    // The byte 0xFF is not valid UTF-8 and becomes the three bytes of U+FFFD, so the four session
    // bytes take six in the reply. The zero after B is the session's own last byte, not a
    // terminator.
    EXPECT_EQ(handshake_reply({0x41, 0xFF, 0x42, 0x00}, 77), lit("\x09"
                                                                 "A\xEF\xBF\xBD"
                                                                 "B\0"
                                                                 "77\0"));
}

TEST(QueryResponder, Datagrams) {
    Responder r;
    const auto client = at("127.0.0.1", 40000);
    struct Case {
        std::string name;
        Bytes datagram;
        platform::SocketAddress sender;
        std::optional<Bytes> reply;  // none: nothing is sent
    };
    // The first handshake gets token 9513307.
    const Bytes basic_reply = basic_stat(
        {"A Motd", "world", "26.3", {"Alex", "Steve"}, "10.0.0.5", 20, 25565}, {0, 0, 0, 0});
    // The cases share one responder and run in order: the later ones rely on the token that the
    // first one's handshake creates. Lengths 14 and 16 lie on either side of the 15 bytes that ask
    // for the full stat. The expected session id is zero, as in the handshake, although the stat
    // requests carry 1, 2, 3, 4.
    const std::vector<Case> cases = {
        {"a 3-byte handshake has a zero session id", handshake({}), client,
         lit("\x09\0\0\0\0"
             "9513307\0")},
        {"a stat of 14 bytes is the basic stat", stat(9513307, 14), client, basic_reply},
        {"a stat of 16 bytes is the basic stat", stat(9513307, 16), client, basic_reply},
        {"a short stat counts as token 0", stat(0, 9), client, std::nullopt},
        {"a wrong token", stat(9513306, 11), client, std::nullopt},
        {"another port of the same host", stat(9513307, 11), at("127.0.0.1", 40001), std::nullopt},
        {"the same sender IPv4-mapped", stat(9513307, 11), at("::ffff:127.0.0.1", 40000),
         basic_reply},
        {"no magic", Bytes{0xFE, 0xFE, 9}, client, std::nullopt},
        {"too short", Bytes{0xFE, 0xFD}, client, std::nullopt},
        {"an unknown type", Bytes{0xFE, 0xFD, 7, 0, 0, 0, 0}, client, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(r.responder.answer(c.datagram, c.sender), c.reply) << c.name;
    // The manual clock never moves during the loop, so the basic stats all fall within one cache
    // period.
    EXPECT_EQ(r.status_builds, 1) << "the status is reused for a second";
}

TEST(QueryResponder, ASecondHandshakeReplacesTheFirstTokenAndThePurgeForgetsThemAll) {
    Responder r;
    const auto client = at("127.0.0.1", 40000);
    ASSERT_TRUE(r.responder.answer(handshake({1, 2, 3, 4}), client));
    ASSERT_TRUE(r.responder.answer(handshake({5, 6, 7, 8}), client));
    // The second handshake from the same address and port has replaced token 9513307, leaving
    // 9513308 as the valid one.
    EXPECT_FALSE(r.responder.answer(stat(9513307, 11), client));
    const auto reply = r.responder.answer(stat(9513308, 11), client);
    ASSERT_TRUE(reply);
    EXPECT_EQ(Bytes(reply->begin() + 1, reply->begin() + 5), (Bytes{5, 6, 7, 8}))
        << "the handshake's session id, not the request's";
    // At 29 seconds the purge is not yet due; the further 2 seconds bring it to 31, and the token
    // is forgotten.
    r.clock.advance(29s);
    r.responder.purge_if_due();
    EXPECT_EQ(r.responder.challenges(), 1U);
    r.clock.advance(2s);
    r.responder.purge_if_due();
    EXPECT_EQ(r.responder.challenges(), 0U);
    EXPECT_FALSE(r.responder.answer(stat(9513308, 11), client));
}

// With room for two senders, port 3 is turned away, while port 2 can shake hands again because its
// entry is replaced rather than added.
TEST(QueryResponder, AFullTableAnswersOnlyTheSendersItHolds) {
    QueryLimits limits;
    limits.max_challenges = 2;
    Responder r(limits);
    EXPECT_TRUE(r.responder.answer(handshake({}), at("127.0.0.1", 1)));
    EXPECT_TRUE(r.responder.answer(handshake({}), at("127.0.0.1", 2)));
    EXPECT_FALSE(r.responder.answer(handshake({}), at("127.0.0.1", 3)));
    EXPECT_TRUE(r.responder.answer(handshake({}), at("127.0.0.1", 2)));
}

TEST(QueryResponder, TheFullStatIsReusedForFiveSecondsWithEachRequestsSessionId) {
    Responder r;
    const auto a = at("127.0.0.1", 1);
    const auto b = at("127.0.0.1", 2);
    ASSERT_TRUE(r.responder.answer(handshake({1, 1, 1, 1}), a));
    ASSERT_TRUE(r.responder.answer(handshake({2, 2, 2, 2}), b));
    const auto first = r.responder.answer(stat(9513307, 15), a);
    r.clock.advance(4s);
    const auto second = r.responder.answer(stat(9513308, 15), b);
    ASSERT_TRUE(first && second);
    // Byte 0 is the type and bytes 1 to 4 the session id, so the comparison starts at byte 5,
    // where the cached part begins.
    EXPECT_EQ(Bytes(first->begin() + 5, first->end()), Bytes(second->begin() + 5, second->end()));
    EXPECT_EQ((*second)[1], 2);
    EXPECT_EQ(r.status_builds, 1);
    // Past five seconds the full stat is built again (the stand-in's status then has one player).
    r.clock.advance(1s);
    // The clock now stands at 4 + 1 = 5 seconds, so a full stat exactly five seconds old already
    // counts as expired. The token still works because no purge has run.
    const auto third = r.responder.answer(stat(9513307, 15), a);
    ASSERT_TRUE(third);
    EXPECT_EQ(r.status_builds, 2);
    EXPECT_NE(*third, *first);
}

TEST(QueryResponder, WithTheGameDownOnlyHandshakesAndFreshCachesAreAnswered) {
    Responder r;
    const auto a = at("127.0.0.1", 1);
    ASSERT_TRUE(r.responder.answer(handshake({}), a));
    // This one request fills both the full stat's cache and the status cache that the basic stat
    // below uses.
    ASSERT_TRUE(r.responder.answer(stat(9513307, 15), a));
    r.game_up = false;
    r.clock.advance(500ms);
    EXPECT_TRUE(r.responder.answer(stat(9513307, 11), a)) << "the status cache is fresh";
    EXPECT_TRUE(r.responder.answer(stat(9513307, 15), a)) << "the full stat is fresh";
    // At 5.5 seconds both caches are stale, and with the game down neither can be refilled.
    r.clock.advance(5s);
    // A handshake needs no status, so it still succeeds and issues token 9513308, which the next
    // two requests use.
    EXPECT_TRUE(r.responder.answer(handshake({}), a));
    EXPECT_FALSE(r.responder.answer(stat(9513308, 11), a));
    EXPECT_FALSE(r.responder.answer(stat(9513308, 15), a));
}

std::optional<QueryStatus> status_of(QuerySetup& setup) {
    auto settings = server_launch::Settings::load(setup.dir.path());
    return build_query_status(*setup.state, *settings, setup.clock, [] { return "192.0.2.77"; });
}

TEST(QueryStatusFromTheGame, NamesMaximumAndPort) {
    struct Case {
        std::string name;
        std::string reply;
        std::string extra_toml;
        std::vector<std::string> players;
        std::int32_t max_players;
        std::uint16_t port;
    };
    // The fallback of 12 comes from query_toml. A maximum of 4294967296 is 2 to the power of 32,
    // which a plain cast to 32 bits would turn into 0.
    const std::vector<Case> cases = {
        {"names without a name are left out",
         R"({"players":[{"name":"A"},{"id":1},"B",{"name":"C"}],"max_players":30})",
         "",
         {"A", "C"},
         30,
         25565},
        {"a fractional maximum gives server.properties'",
         R"({"max_players":2.5})",
         "",
         {},
         12,
         25565},
        {"no maximum gives server.properties'", R"({"players":[]})", "", {}, 12, 25565},
        {"a maximum beyond 32 bits", R"({"max_players":4294967296})", "", {}, 12, 25565},
        {"the port of server.toml", "{}", "port = 25570\n", {}, 12, 25570},
    };
    for (const auto& c : cases) {
        // A new setup for each case, because the extra settings must be in server.toml before the
        // server starts.
        QuerySetup setup(query_toml(free_udp_port(), c.extra_toml));
        setup.status_reply = c.reply;
        const auto status = status_of(setup);
        ASSERT_TRUE(status) << c.name;
        EXPECT_EQ(status->players, c.players) << c.name;
        EXPECT_EQ(status->max_players, c.max_players) << c.name;
        EXPECT_EQ(status->host_port, c.port) << c.name;
        EXPECT_EQ(status->motd, "Velmora test");
        EXPECT_EQ(status->host_ip, "127.0.0.1");
    }
}

TEST(QueryStatusFromTheGame, AnOutOfRangeServerPortIsReportedAs25565) {
    QuerySetup setup;
    // Written after the setup, since starting the query server itself prepares server.properties
    // from server.toml. The default settings passed below carry none of server.toml's values, so
    // the file's port and level name come through.
    velmora::testing::write_file(setup.dir / "server.properties",
                                 "server-port=70000\nlevel-name=lands\n");
    server_launch::Settings plain;
    auto status = build_query_status(*setup.state, plain, setup.clock, [] { return "192.0.2.77"; });
    ASSERT_TRUE(status);
    EXPECT_EQ(status->host_port, 25565);
    EXPECT_EQ(status->map, "lands");
    EXPECT_EQ(status->host_ip, "192.0.2.77") << "no server-ip: the outward address";
}

TEST(QueryStatusFromTheGame, WithTheProxyOnThePublicAddressAndPortAreReported) {
    // The extra text ends the [server] table with its port and then opens [proxy].
    QuerySetup setup(query_toml(free_udp_port(),
                                "port = 25600\n\n[proxy]\nenabled = true\ngame_port = 25999\n"));
    ASSERT_TRUE(setup.server);
    EXPECT_NE(
        velmora::testing::read_file(setup.dir / "server.properties").find("server-port=25999"),
        std::string::npos);
    const auto status = status_of(setup);
    ASSERT_TRUE(status);
    // The game itself listens on 25999, as server.properties shows, but query clients must be told
    // the 25600 that players connect to.
    EXPECT_EQ(status->host_port, 25600);
    EXPECT_EQ(status->host_ip, "127.0.0.1");
}

TEST(QueryStatusFromTheGame, NothingWhileTheGameIsDownOrSilent) {
    QuerySetup setup;
    // Here the phase check ends the build before the engine is contacted; further down the phase
    // is running and the unusable reply ends it.
    setup.state->set_phase(Phase::stopped);
    EXPECT_FALSE(status_of(setup));
    setup.state->set_phase(Phase::running);
    setup.status_reply = "not json";
    EXPECT_FALSE(status_of(setup));
}

TEST(QueryService, AnswersAHandshakeAndAStatOverUdp) {
    QuerySetup setup;
    ASSERT_TRUE(setup.server);
    UdpClient client;
    const auto shake = client.ask(setup.server->address(), handshake({9, 8, 7, 6}));
    ASSERT_TRUE(shake);
    // One type byte, four session bytes, at least one digit and the closing zero make seven; the
    // token is cut out by these positions below.
    ASSERT_GE(shake->size(), 7U);
    const auto token =
        static_cast<std::uint32_t>(std::stoul(std::string(shake->begin() + 5, shake->end() - 1)));
    // 16777215 is 2 to the power of 24 less 1, the largest token expected from the server's random
    // source.
    EXPECT_LE(token, 16777215U);
    const auto reply = client.ask(setup.server->address(), stat(token, 11));
    ASSERT_TRUE(reply);
    // The session id is the handshake's 9, 8, 7, 6, not the 1, 2, 3, 4 that stat sends, and the
    // maximum is the engine's 30.
    EXPECT_EQ(
        *reply,
        basic_stat({"Velmora test", "world", "26.3", {"Alex", "Steve"}, "127.0.0.1", 30, 25565},
                   {9, 8, 7, 6}));
}

TEST(QueryService, SettingsThatTurnItOff) {
    struct Case {
        std::string name;
        std::string toml;
        std::optional<std::string> warning;
    };
    // Query that is switched off stays silent in the log, whereas a bad port gives one warning;
    // both leave the server null without an error.
    const std::vector<Case> cases = {
        {"disabled", "[properties]\n\"query.port\" = 25565\n", std::nullopt},
        {"port 0", query_toml("0"),
         "Invalid query port 0 found in server.properties (queries disabled)"},
        {"port 65536", query_toml("65536"),
         "Invalid query port 65536 found in server.properties (queries disabled)"},
    };
    for (const auto& c : cases) {
        QuerySetup setup(c.toml);
        EXPECT_EQ(setup.server, nullptr) << c.name;
        std::lock_guard lock(setup.log_mutex);
        if (c.warning) {
            ASSERT_EQ(setup.log.size(), 1U) << c.name;
            EXPECT_NE(setup.log[0].find(*c.warning), std::string::npos) << setup.log[0];
        } else {
            EXPECT_TRUE(setup.log.empty()) << c.name;
        }
    }
    // The first setup stays alive and holds its port, so the second one's bind must fail.
    QuerySetup first;
    ASSERT_TRUE(first.server);
    const auto port = first.server->address().port();
    QuerySetup second(query_toml(std::to_string(port)));
    EXPECT_EQ(second.server, nullptr);
    std::lock_guard lock(second.log_mutex);
    ASSERT_EQ(second.log.size(), 1U);
    // The text after the last colon is the system's own error message and varies by platform, so
    // only the part before it is compared.
    EXPECT_NE(second.log[0].find(
                  fmt::format("Unable to initialise query system on 127.0.0.1:{}: ", port)),
              std::string::npos);
}

}  // namespace
}  // namespace velmora::server::query::test
