// Moderation: the body rules, the one command sent to the game, `changed` from the watched
// file or the online list, and the list-file path of a stopped game.
#include "velmora/server/admin/moderation.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "admin_test_support.hpp"

namespace velmora::server::admin {
namespace {

using json = nlohmann::json;
using velmora::testing::read_file;
using velmora::testing::write_file;
using A = ModerationAction;

// Covers the way from a request body to its effect: moderation_command turns action and body into
// one command line or a 400, and moderate then either sends that line to a running game as
// "console " plus the command or edits the list files of a stopped one. RunningGame plays the
// running side, while the stopped tests expect no request at all. On a running game `changed`
// comes from a file read before and after, or, for a kick, from the online list asked for first.
constexpr const char* name_message =
    "the body needs \"name\": a player's name (1 to 16 characters, no spaces)";
constexpr const char* ip_message = "the body needs \"ip\": an IPv4 or IPv6 address";
constexpr const char* enabled_message = "the body needs \"enabled\": true or false";
constexpr const char* reason_message = "\"reason\" is one line of at most 256 characters";

// Names are checked as given, without trimming, so " Alice" is refused, and so is "@a", which the
// game would read as a selector for all players. ban-ip prefers a valid "ip" and falls back to
// "name", so with neither usable the refusal speaks of the name; pardon-ip takes an address alone.
TEST(Moderation, BodiesBecomeOneCommandOrA400) {
    // Exactly the longest reason allowed; the table also tries it with one more r.
    const std::string r256(256, 'r');
    struct Case {
        A action;
        std::string body;
        std::string command;  // empty: refused with `message`
        const char* message = "";
    };
    const Case cases[] = {
        {A::kick, R"({"name": "Alice"})", "kick Alice"},
        {A::kick, R"({"name": "Alice", "reason": "   "})", "kick Alice"},
        {A::kick, R"({"name": "Alice", "reason": "\u3000 too loud \t"})", "kick Alice too loud"},
        {A::kick, R"({"name": "Alice", "reason": 5})", "kick Alice"},
        {A::ban, R"({"name": "Alice", "reason": ")" + r256 + R"("})", "ban Alice " + r256},
        {A::ban, R"({"name": "Alice", "reason": ")" + r256 + R"(r"})", "", reason_message},
        {A::ban, R"({"name": "Alice", "reason": "two\nlines"})", "", reason_message},
        {A::ban, R"({"name": "Alice", "reason": "bell\u0085"})", "ban Alice bell"},
        {A::ban, R"({"name": "Alice", "reason": "a\u0007b"})", "", reason_message},
        {A::pardon, R"({"name": "Sixteen_Letters1"})", "pardon Sixteen_Letters1"},
        {A::pardon, R"({"name": "Seventeen_Letters"})", "", name_message},
        {A::op, R"({"name": ""})", "", name_message},
        {A::op, R"({"name": " Alice"})", "", name_message},
        {A::op, R"({"name": "Al\tice"})", "", name_message},
        {A::op, R"({"name": "@a"})", "", name_message},
        {A::op, R"({"name": "@p[limit=1]"})", "", name_message},
        {A::op, R"({"name": "Ålice"})", "", name_message},
        {A::op, R"({"name": 7})", "", name_message},
        {A::deop, "not json", "", name_message},
        {A::deop, "", "", name_message},
        {A::ban_ip, R"({"ip": "192.168.0.1", "reason": "spam"})", "ban-ip 192.168.0.1 spam"},
        {A::ban_ip, R"({"ip": "2001:db8::1", "name": "Alice"})", "ban-ip 2001:db8::1"},
        {A::ban_ip, R"({"name": "Alice"})", "ban-ip Alice"},
        {A::ban_ip, R"({"ip": "Alice"})", "", name_message},
        {A::ban_ip, "[]", "", name_message},
        {A::pardon_ip, R"({"ip": "::ffff:10.0.0.1"})", "pardon-ip ::ffff:10.0.0.1"},
        {A::pardon_ip, R"({"ip": "10.0.0.01"})", "", ip_message},
        {A::pardon_ip, R"({"ip": "256.0.0.1"})", "", ip_message},
        {A::pardon_ip, R"({"ip": "1:::2"})", "", ip_message},
        {A::pardon_ip, R"({"name": "Alice"})", "", ip_message},
        {A::whitelist_add, R"({"name": "Bob"})", "whitelist add Bob"},
        {A::whitelist_remove, R"({"name": "Bob"})", "whitelist remove Bob"},
        {A::whitelist_switch, R"({"enabled": true})", "whitelist on"},
        {A::whitelist_switch, R"({"enabled": false})", "whitelist off"},
        {A::whitelist_switch, R"({"enabled": "true"})", "", enabled_message},
        {A::whitelist_switch, "", "", enabled_message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Parsing with exceptions off gives a discarded value for "not json" or an empty body. It
        // is replaced by null, so an unreadable body meets the same field checks, and gets the
        // same message, as one that lacks the field.
        const json body = json::parse(c.body, nullptr, false);
        auto command = moderation_command(c.action, body.is_discarded() ? json(nullptr) : body);
        if (c.command.empty()) {
            ASSERT_FALSE(command) << *command;
            EXPECT_EQ(command.error(), (Refusal{400, c.message}));
        } else {
            ASSERT_TRUE(command) << command.error().message;
            EXPECT_EQ(*command, c.command);
        }
    }
}

// A running game whose console applies "op NAME" to ops.json as the game would, and answers
// with its output lines.
struct RunningGame : test::Folder {
    test::ScriptedGame game{[this](const std::string& line) -> std::expected<json, std::string> {
        if (line == "server-status") return json{{"players", {{{"name", "Alice"}, {"uuid", "x"}}}}};
        // A second "op Bob" writes the same bytes again, so the file reads the same before and
        // after although the command ran.
        if (line == "console op Bob") write_file(dir / "ops.json", "[{\"name\": \"Bob\"}]\n");
        if (line == "console op Carol") write_file(dir / "ops.json", "[]\n");
        // substr(8) drops "console ", which is eight characters: "console op Bob" answers "Ran op
        // Bob". A line shorter than that would make substr throw.
        return json{{"output", {"Ran " + line.substr(8)}}};
    }};
    RunningGame() { state->set_phase(Phase::running); }
    Answer call(A action, std::string_view body) {
        return moderate(*state, game.connector(), action, body);
    }
};

TEST(Moderation, ChangedFollowsTheWatchedFileOrWhoWasOnline) {
    RunningGame f;
    // ops.json doesn't exist before this call and holds Bob after it, so the result is a change.
    auto created = f.call(A::op, R"({"name": "Bob"})");
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(created->dump(), R"({"changed":true,"output":["Ran op Bob"]})");
    auto same = f.call(A::op, R"({"name": "Bob"})");
    ASSERT_TRUE(same);
    EXPECT_EQ((*same)["changed"], false) << "the file reads the same";
    // What counts is that the content differs, not that Carol is in it: the file goes from Bob's
    // entry to an empty list.
    EXPECT_EQ((*f.call(A::op, R"({"name": "Carol"})"))["changed"], true) << "the file differs";
    EXPECT_EQ((*f.call(A::whitelist_add, R"({"name": "Dave"})"))["changed"], false)
        << "no file before nor after";

    auto kicked = f.call(A::kick, R"({"name": "alice", "reason": "afk"})");
    ASSERT_TRUE(kicked);
    EXPECT_EQ((*kicked)["changed"], true) << "online names compare ignoring ASCII case";
    auto absent = f.call(A::kick, R"({"name": "Zed"})");
    ASSERT_TRUE(absent);
    EXPECT_EQ((*absent)["changed"], false);
    EXPECT_EQ(f.game.lines.back(), "console kick Zed") << "sent all the same";

    // One log line for each of the six calls, whether or not it changed anything: op Bob twice, op
    // Carol, whitelist add Dave and the two kicks.
    EXPECT_EQ(f.logged.size(), 6u);
    EXPECT_NE(f.logged.front().find("Control API: op Bob"), std::string::npos) << f.logged.front();
}

TEST(Moderation, AGameThatDoesNotAnswerIs409AndLogsNothing) {
    test::Folder f;
    f.state->set_phase(Phase::running);
    test::ScriptedGame gone{[](const std::string&) -> std::expected<json, std::string> {
        return std::unexpected(std::string("the connection ended"));
    }};
    for (const auto action : {A::kick, A::ban}) {
        auto answer = moderate(*f.state, gone.connector(), action, R"({"name": "Alice"})");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), (Refusal{409, "the game didn't answer: the connection ended"}));
    }
    // The kick stops at its status question. The ban doesn't depend on who is online, so its
    // command is the first thing it sends.
    EXPECT_EQ(gone.lines, (std::vector<std::string>{"server-status", "console ban Alice"}))
        << "a kick that can't see who is online sends no command";
    EXPECT_TRUE(f.logged.empty());
}

TEST(Moderation, AStoppedGamesListsAreEditedAndOtherPhasesRefuse) {
    test::Folder f;
    // The script answers any request with a valid reply, so a call that wrongly reached the game
    // might still succeed; the check that `lines` is empty is what rules it out.
    test::ScriptedGame game{
        [](const std::string&) -> std::expected<json, std::string> { return json::object(); }};
    f.state->set_phase(Phase::stopped);
    auto op = moderate(*f.state, game.connector(), A::op, R"({"name": "Alice"})");
    ASSERT_TRUE(op) << op.error().message;
    EXPECT_EQ(op->dump(), R"({"changed":true,"output":["Made Alice a server operator"]})");
    // Folder's server.toml has no whitelist key, and the whitelist then counts as on, so switching
    // it off is a change.
    auto off = moderate(*f.state, game.connector(), A::whitelist_switch, R"({"enabled": false})");
    ASSERT_TRUE(off);
    EXPECT_EQ(off->dump(), R"({"changed":true,"output":["Whitelist is now turned off"]})");
    // A stopped game isn't enough for these four, even though edit_user_lists_offline itself can
    // edit bans.
    for (const auto action : {A::kick, A::ban, A::pardon, A::ban_ip}) {
        auto refused = moderate(*f.state, game.connector(), action, R"({"name": "Alice"})");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), (Refusal{409, "the game isn't running right now"}));
    }
    // The same op request succeeded while the game was stopped, so here the phase alone causes the
    // refusal.
    for (const auto phase : {Phase::starting, Phase::stopping, Phase::restarting}) {
        f.state->set_phase(phase);
        auto refused = moderate(*f.state, game.connector(), A::op, R"({"name": "Alice"})");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "the game isn't running right now");
    }
    EXPECT_TRUE(game.lines.empty());
    EXPECT_TRUE(f.logged.empty()) << "the list-file path logs nothing";

    // The loop left the phase at restarting; without this reset the call would be refused before
    // it came to the settings.
    f.state->set_phase(Phase::stopped);
    // The table header lacks its closing bracket, so the file is not valid TOML. The stopped path
    // needs the settings, and their error comes back as a 409 that names the file.
    write_file(f.dir / "server.toml", "[server\n");
    auto broken = moderate(*f.state, game.connector(), A::op, R"({"name": "Alice"})");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().status, 409);
    EXPECT_NE(broken.error().message.find("server.toml"), std::string::npos)
        << broken.error().message;
}

// Four threads add twelve names each to one whitelist.json. If two calls read the file before
// either wrote it, the later write would drop the other's entry, so all 48 names are looked for at
// the end.
TEST(Moderation, ListEditsAtOnceLoseNoEntry) {
    test::Folder f;
    // No script is set, so a request to this game would throw std::bad_function_call instead of
    // passing unnoticed.
    test::ScriptedGame game;
    f.state->set_phase(Phase::stopped);
    constexpr int per_thread = 12;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run; what
        // is captured by reference outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                // Doubled braces are literal in fmt, giving bodies such as {"name": "p3_11"}, well
                // within 16 characters.
                const auto body = fmt::format(R"({{"name": "p{}_{}"}})", t, i);
                auto added = moderate(*f.state, game.connector(), A::whitelist_add, body);
                EXPECT_TRUE(added) << added.error().message;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto text = read_file(f.dir / "whitelist.json");
    // The quotes are part of the search text, so "p1_1" isn't found inside "p1_11".
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < per_thread; ++i)
            EXPECT_NE(text.find(fmt::format("\"p{}_{}\"", t, i)), std::string::npos) << t << i;
}

}  // namespace
}  // namespace velmora::server::admin
