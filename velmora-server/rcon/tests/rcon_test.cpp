// RCON against a raw client: the packet limits, the login rules, the command routing to the
// engine, the connection limits and the timers on a hand-driven clock.
#include <gtest/gtest.h>

#include "rcon_harness.hpp"
#include "velmora/server/rcon/refusal_throttle.hpp"

namespace velmora::server::rcon::test {
namespace {

using namespace std::chrono_literals;

// An empty text still gives one empty piece, so a command without output has a packet to be
// answered with.
TEST(RconPacket, RepliesAreCutAt4096Utf16Units) {
    const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E, two UTF-16 units
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> pieces;
    };
    // In the split case the text has 4095 + 2 + 1 = 4098 units and the cut separates the pair.
    // Half a pair has no UTF-8 form, so each side gets a question mark. One x fewer and the pair
    // ends exactly at 4094 + 2 = 4096, so it stays whole and only the y moves on.
    const std::vector<Case> cases = {
        {"empty", "", {""}},
        {"exactly one piece", std::string(4096, 'x'), {std::string(4096, 'x')}},
        {"one unit over", std::string(4097, 'x'), {std::string(4096, 'x'), "x"}},
        {"a pair across the cut",
         std::string(4095, 'x') + clef + "y",
         {std::string(4095, 'x') + "?", "?y"}},
        {"a pair before the cut stays whole",
         std::string(4094, 'x') + clef + "y",
         {std::string(4094, 'x') + clef, "y"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reply_pieces(c.text), c.pieces) << c.name;
    }
    // Non-ASCII text counts by units, not bytes.
    std::string e_acute;
    for (int i = 0; i < 4097; ++i) e_acute += "\xC3\xA9";
    // Each letter is two bytes but one unit, so 4097 letters give a first piece of 4096 letters in
    // 8192 bytes and a second of one letter.
    const auto pieces = reply_pieces(e_acute);
    ASSERT_EQ(pieces.size(), 2U);
    EXPECT_EQ(pieces[0].size(), 4096U * 2);
    EXPECT_EQ(pieces[1], "\xC3\xA9");
}

TEST(RconPacket, RequestBodyEndsAtItsFirstZeroByteAndInvalidUtf8IsReplaced) {
    // The packet here starts after its length field: four little-endian bytes of id, four of type,
    // then the body. The byte 0xFF never occurs in valid UTF-8, and the c lies behind the first
    // zero byte.
    const std::vector<std::uint8_t> packet = {1, 0, 0, 0, 2, 0, 0, 0, 'a', 0xFF, 'b', 0, 'c', 0, 0};
    const auto request = parse_request(packet);
    EXPECT_EQ(request.id, 1);
    EXPECT_EQ(request.type, 2);
    // 0xFF has become U+FFFD, which is EF BF BD in UTF-8. The literal is split because a b right
    // after \xBD would be read as one more hex digit.
    EXPECT_EQ(request.body,
              "a\xEF\xBF\xBD"
              "b");
}

// What a fresh connection gets for one raw request before any login.
TEST(Rcon, RawRequestsBeforeLogin) {
    RconSetup setup;
    ASSERT_TRUE(setup.server);
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::optional<Packet> reply;  // none: closed without a reply
    };
    // The lengths sit on both sides of the accepted range, 10 to 1456. A length outside it gets no
    // reply at all, while a command before login is answered with id -1 and type 2. An unknown
    // type is answered under the request's own id, with the type in hex as an unsigned 32-bit
    // number, so 10 reads a and -1 reads ffffffff.
    const std::vector<Case> cases = {
        {"length 9 is not RCON", raw_request(9, 5, command_type), std::nullopt},
        {"length 1457 is too long", raw_request(1457, 5, command_type), std::nullopt},
        {"a negative length", raw_request(-1, 5, command_type), std::nullopt},
        {"length 10: an empty command", raw_request(10, 5, command_type), Packet{-1, 2, ""}},
        {"length 1456: the longest command", raw_request(1456, 5, command_type), Packet{-1, 2, ""}},
        {"type 10", raw_request(10, 5, 10), Packet{5, 0, "Unknown request a"}},
        {"type 255", raw_request(10, 6, 255), Packet{6, 0, "Unknown request ff"}},
        {"type -1", raw_request(10, 7, -1), Packet{7, 0, "Unknown request ffffffff"}},
        {"an empty password is refused uncompared", raw_request(10, 8, login_type),
         Packet{-1, 2, ""}},
    };
    for (const auto& c : cases) {
        // Each case needs a connection of its own, since a bad length closes the one it came on.
        RawClient client(setup.server->address());
        ASSERT_TRUE(client.send_bytes(c.bytes)) << c.name;
        const auto reply = client.read();
        EXPECT_EQ(reply, c.reply) << c.name;
    }
    // None of these requests may get as far as the engine, whatever reply they had.
    EXPECT_TRUE(setup.engine_lines().empty());
}

TEST(Rcon, ACommandBeforeLoginIsRefusedAndTheConnectionStaysOpen) {
    RconSetup setup;
    ASSERT_TRUE(setup.server);
    RawClient client(setup.server->address());
    client.send(3, command_type, "list");
    EXPECT_EQ(client.read(), (Packet{-1, 2, ""}));
    // The body ends at its first zero byte, so the password still matches.
    client.send(4, login_type, std::string("secret\0junk", 11));
    // A login that succeeds echoes the request's id, here 4, with type 2. The refusal above has
    // the same type and an empty body too, so the id alone tells the two apart.
    EXPECT_EQ(client.read(), (Packet{4, 2, ""}));
    // 77 is 4d in hex. An unknown type is answered after login as well and leaves the connection
    // usable, as the next command shows.
    client.send(9, 77, "");
    EXPECT_EQ(client.read(), (Packet{9, 0, "Unknown request 4d"}));
    client.send(10, command_type, "list");
    EXPECT_EQ(client.read(), (Packet{10, 0, "ran list"}));
}

TEST(Rcon, CommandsReachTheEngineAsItsRconRequest) {
    RconSetup setup;
    ASSERT_TRUE(setup.server);
    setup.replies["fail"] = R"({"error":"boom"})";
    setup.replies["mixed"] = R"({"output":["one",2,"three"]})";
    setup.replies["nothing"] = R"({"ok":true})";
    RawClient client(setup.server->address());
    ASSERT_TRUE(client.login());
    struct Case {
        std::string command;
        std::string reply;
        std::optional<std::string> engine_line;  // none: the engine is not asked
    };
    // Slashes are dropped only at the very start, so the command with a space before them reaches
    // the engine unchanged. A blank command, counting the ideographic space E3 80 80 as blank,
    // gets an empty reply without the engine being asked. A line break is refused because an
    // engine request is one line. For the mixed reply the strings are joined with nothing between
    // them and the number is left out.
    const std::vector<Case> cases = {
        {"list", "ran list", "rcon list"},
        {"//time set day", "ran time set day", "rcon time set day"},
        {" //say hi", "ran  //say hi", "rcon  //say hi"},
        {" \t\xE3\x80\x80", "", std::nullopt},
        {"say a\nb", "Error executing: say a\nb (a command is one line)", std::nullopt},
        {"fail", "Error executing: fail (boom)", "rcon fail"},
        {"mixed", "onethree", "rcon mixed"},
        {"nothing", "", "rcon nothing"},
    };
    for (const auto& c : cases) {
        // The engine's lines pile up over the whole loop, so each case compares against the count
        // taken just before it.
        const auto before = setup.engine_lines().size();
        client.send(21, command_type, c.command);
        EXPECT_EQ(client.read(), (Packet{21, 0, c.reply})) << c.command;
        const auto lines = setup.engine_lines();
        if (c.engine_line) {
            // This stops the test before back() is called on a list that may have gained nothing.
            ASSERT_EQ(lines.size(), before + 1) << c.command;
            EXPECT_EQ(lines.back(), *c.engine_line);
        } else {
            EXPECT_EQ(lines.size(), before) << c.command;
        }
    }
    // Outside the running phase the client still gets a reply under its own id. The text quotes
    // the command as it was typed, with the slash that is dropped on the way to the engine.
    setup.state->set_phase(Phase::restarting);
    client.send(22, command_type, "/list");
    EXPECT_EQ(client.read(),
              (Packet{22, 0, "Error executing: /list (the game isn't running right now)"}));
}

TEST(Rcon, ALongResultArrivesInPiecesWithTheRequestId) {
    RconSetup setup;
    ASSERT_TRUE(setup.server);
    // 4097 units are one more than a packet takes, so the reply is a packet of 4096 and one of a
    // single z, in that order and both under id 31.
    setup.replies["long"] = nlohmann::json{{"output", {std::string(4097, 'z')}}}.dump();
    RawClient client(setup.server->address());
    ASSERT_TRUE(client.login());
    client.send(31, command_type, "long");
    EXPECT_EQ(client.read(), (Packet{31, 0, std::string(4096, 'z')}));
    EXPECT_EQ(client.read(), (Packet{31, 0, "z"}));
}

TEST(Rcon, AFifthConnectionFromOneAddressIsClosedUnanswered) {
    RconSetup setup;
    ASSERT_TRUE(setup.server);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<RawClient>(setup.server->address()));
        // A finished login proves the server has taken this connection in, so all four are counted
        // before the fifth arrives.
        ASSERT_TRUE(clients.back()->login());
    }
    RawClient fifth(setup.server->address());
    EXPECT_TRUE(fifth.closed());
    for (auto& client : clients) {
        client->send(2, command_type, "list");
        EXPECT_EQ(client->read(), (Packet{2, 0, "ran list"}));
    }
    // A slot given back is free again.
    clients.pop_back();
    while (setup.server->open_connections() > 3) std::this_thread::yield();
    // The server notices a disconnect in its own time. The loop above waits for its count to fall
    // to three; a client connecting sooner could still be turned away as the fifth.
    RawClient again(setup.server->address());
    EXPECT_TRUE(again.login());
}

TEST(Rcon, TheListenerHoldsNoMoreThanItsTotal) {
    RconLimits limits;
    // Two is below the four connections one address may hold, so it is the total that closes the
    // third client here and not the limit per address.
    limits.max_connections = 2;
    RconSetup setup(rcon_toml(), limits);
    ASSERT_TRUE(setup.server);
    RawClient first(setup.server->address());
    RawClient second(setup.server->address());
    ASSERT_TRUE(first.login());
    ASSERT_TRUE(second.login());
    RawClient third(setup.server->address());
    EXPECT_TRUE(third.closed());
    EXPECT_EQ(setup.server->open_connections(), 2);
}

TEST(Rcon, SilentClientsAreClosedAtTheLoginWindowAndIdleOnesAtTheIdleLimit) {
    RconSetup setup;
    ASSERT_TRUE(setup.server);
    RawClient silent(setup.server->address());
    RawClient working(setup.server->address());
    // An answer shows each connection is being served, so its window has begun.
    silent.send(1, command_type, "list");
    ASSERT_EQ(silent.read(), (Packet{-1, 2, ""}));
    ASSERT_TRUE(working.login());
    // 31 seconds pass the 30-second login window for both clients, but only the silent one is
    // closed, because a login ends the window. Its refused command did not count as one.
    setup.clock.advance(31s);
    EXPECT_TRUE(silent.closed());
    setup.log.wait_for("RCON connection from 127.0.0.1 closed: no login within 30 seconds");
    working.send(2, command_type, "list");
    EXPECT_EQ(working.read(), (Packet{2, 0, "ran list"}));
    // The login window no longer applies to this client, so what closes it is 16 minutes without a
    // command.
    setup.clock.advance(16min);
    EXPECT_TRUE(working.closed());
}

TEST(Rcon, WrongPasswordsAreRefusedWithGrowingWaitsAndLoggedAtALimitedRate) {
    RconSetup setup;
    ASSERT_TRUE(setup.server);
    // The waits grow by address and not by connection: each attempt uses a new client, as the
    // refused one is closed once its wait is over. The three waits of 1, 2 and 4 seconds add up to
    // 7.
    for (int attempt = 0; attempt < 3; ++attempt) {
        RawClient client(setup.server->address());
        client.send(5, login_type, "guess");
        EXPECT_EQ(client.read(), (Packet{-1, 2, ""}));
        // The first refusal waits 1 s, the next 2 s, then 4 s.
        setup.clock.advance(std::chrono::seconds(1 << attempt));
        EXPECT_TRUE(client.closed());
    }
    setup.log.wait_for("RCON login refused from 127.0.0.1");
    // All three refusals fell into one report period, so only the first was logged and the other
    // two were counted.
    EXPECT_EQ(setup.log.count("login refused"), 1);
    // This moves past the report period, so the next refusal is logged again and brings the count
    // of the two left out.
    setup.clock.advance(61s);
    RawClient later(setup.server->address());
    later.send(5, login_type, "guess");
    EXPECT_EQ(later.read(), (Packet{-1, 2, ""}));
    setup.log.wait_for("RCON login refused from 127.0.0.1 (2 more since the last report)");
    // Four refusals have made two warnings in all, the first one and the one with the count.
    EXPECT_EQ(setup.log.count("WARN"), 2);
}

TEST(RefusalThrottle, DelaysDoubleUpToTheLongestAndAreForgottenAfterAQuietSpell) {
    RefusalThrottle throttle;
    const platform::Clock::time_point t0{};
    std::vector<long long> seconds;
    // The refusals come one second apart, and the time is passed in, so no clock is needed. The
    // wait doubles from 1 to 16 seconds; the next would be 32 and is held at 30.
    for (int i = 0; i < 8; ++i)
        seconds.push_back(std::chrono::duration_cast<std::chrono::seconds>(
                              throttle.refusal_delay("10.0.0.1", t0 + std::chrono::seconds(i)))
                              .count());
    EXPECT_EQ(seconds, (std::vector<long long>{1, 2, 4, 8, 16, 30, 30, 30}));
    EXPECT_EQ(throttle.refusal_delay("10.0.0.2", t0).count(), std::chrono::nanoseconds(1s).count())
        << "addresses count apart";
    // After 20 quiet minutes the address starts over at one second, although its last wait was the
    // longest.
    EXPECT_EQ(throttle.refusal_delay("10.0.0.1", t0 + 20min), std::chrono::nanoseconds(1s));
}

TEST(RconStart, SettingsThatTurnRconOff) {
    struct Case {
        std::string name;
        std::string toml;
        // With none, RCON must stay off without a single log line.
        std::optional<std::string> warning;
    };
    // The first case sets a password but never enables RCON, so it is off by choice and nothing is
    // logged. The others enable it with a port outside 1 to 65535 or with an empty password, and
    // each of them warns.
    const std::vector<Case> cases = {
        {"disabled", "[properties]\n\"rcon.password\" = \"x\"\n", std::nullopt},
        {"port 0", rcon_toml("secret", "0"),
         "Invalid rcon port 0 found in server.properties, rcon disabled!"},
        {"port -5", rcon_toml("secret", "-5"),
         "Invalid rcon port -5 found in server.properties, rcon disabled!"},
        {"port 70000", rcon_toml("secret", "70000"),
         "Invalid rcon port 70000 found in server.properties, rcon disabled!"},
        {"no password", rcon_toml("", "25575"),
         "No rcon password set in server.properties, rcon disabled!"},
    };
    for (const auto& c : cases) {
        velmora::testing::TempDir dir;
        velmora::testing::write_file(dir / "server.toml", c.toml);
        // Declared before the state, whose print callback refers to it, so that it is destroyed
        // after the state.
        CapturedLog log;
        auto state = ServerState::create(dir.path(), std::nullopt,
                                         {.print = [&](std::string_view line) { log.add(line); }});
        // RCON being off is a success that holds a null pointer, which is why the result and the
        // pointer are checked separately.
        auto started = start_rcon(state);
        ASSERT_TRUE(started) << c.name << ": " << started.error().message;
        EXPECT_EQ(*started, nullptr) << c.name;
        if (c.warning) {
            EXPECT_EQ(log.count(*c.warning), 1) << c.name;
        } else {
            EXPECT_TRUE(log.lines().empty()) << c.name;
        }
    }
}

TEST(RconStart, AnAddressInUseIsAWarningAndABrokenSettingsFileAnError) {
    RconSetup first;
    ASSERT_TRUE(first.server);
    const auto port = first.server->address().port();
    // The first server is still listening on this port, so the second can't bind it. That leaves
    // the second without a listener but is not an error.
    RconSetup second(rcon_toml("secret", std::to_string(port)));
    EXPECT_EQ(second.server, nullptr);
    // Only the start of the line is compared, as the system's own error text follows it and
    // differs between platforms.
    EXPECT_EQ(second.log.count(fmt::format("Unable to initialise RCON on 127.0.0.1:{}: ", port)),
              1);

    velmora::testing::TempDir dir;
    // The table header has no closing bracket, so the file isn't valid TOML. Unlike a port in use,
    // this comes back as an error.
    velmora::testing::write_file(dir / "server.toml", "[server\n");
    auto state = ServerState::create(dir.path(), std::nullopt, {.print = [](std::string_view) {}});
    EXPECT_FALSE(start_rcon(state));
}

// With the player proxy in front, server.properties names the game's loopback address; RCON
// listens where the proxy does.
TEST(RconStart, WithTheProxyOnItListensOnTheServersOwnAddress) {
    RconSetup setup(
        "[server]\nbind = \"127.0.0.2\"\n\n[proxy]\nenabled = true\ngame_port = 25999\n\n"
        "[properties]\n\"enable-rcon\" = true\n\"rcon.password\" = \"secret\"\n\"rcon.port\" = " +
        free_port() + "\n");
    ASSERT_TRUE(setup.server);
    // The file keeps the loopback address for the game, while the check below finds the listener
    // on the public one. The public address is thus laid over the model and not written back.
    EXPECT_TRUE(
        velmora::testing::read_file(setup.dir / "server.properties").find("server-ip=127.0.0.1") !=
        std::string::npos);
    EXPECT_EQ(platform::ip_text(setup.server->address()), "127.0.0.2");
    RawClient client(setup.server->address());
    EXPECT_TRUE(client.login());
}

}  // namespace
}  // namespace velmora::server::rcon::test
