// The handlers that ask the game, run through the request layer against a scripted engine
// endpoint: the lines the game is sent, what comes back, and that server.toml and the list
// files are left alone whenever something is refused.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velmora/server/management/method_handlers.hpp"
#include "velmora/server/management/settings_methods.hpp"
#include "velmora/server_launch/settings.hpp"
#include "velmora/server_launch/settings_template.hpp"
#include "velmora/testing/fake_engine_endpoint.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::management {
namespace {

using nlohmann::json;

// Runs management methods end to end: a request goes through the dispatcher to a handler, which
// may send lines to a scripted engine or read and write files in a temporary folder. The tests
// then compare three things: the answer, the lines the engine received and the files left on disk.
// Each test makes its own fixture, so scripted replies and recorded lines never carry over. Within
// a test they do add up, so the order of calls matters wherever the sent lines are compared. The
// id here belongs to Alice; Bob has none, which covers the null case.
constexpr const char* alice_uuid = "0f4c5a3e-1b2d-4e6f-8a9b-0c1d2e3f4a5b";

// A server folder with default settings, a running game, and an engine whose replies the
// test scripts by request line (prefix match; the longest wins).
struct Game {
    // Members are destroyed in reverse order: the engine goes first, while the replies and mutex
    // its callback uses still exist, and the folder goes last.
    testing::TempDir dir;
    std::shared_ptr<ServerState> state = ServerState::create(dir.path(), std::nullopt);
    ManagementMethods methods;
    std::map<std::string, std::string> replies;
    std::mutex mutex;
    std::unique_ptr<testing::FakeEngine> engine;

    Game() {
        testing::write_file(dir / "server.toml",
                            server_launch::write_server_toml(server_launch::Settings{}));
        // Handlers see a game that is already running, so a test that expects "not started" has to
        // get there by another route.
        state->set_phase(Phase::running);
        add_management_methods(methods, std::make_shared<Heartbeat>(0));
        // Bob is listed without a uuid on purpose; he must come out with a null id and still be
        // found by name.
        replies["server-status"] = fmt::format(
            R"({{"players":[{{"uuid":"{}","name":"Alice"}},{{"name":"Bob"}}]}})", alice_uuid);
        // Short prefixes serve as defaults. A test can override one command with a longer prefix
        // and leave the rest of the console answering ok.
        replies["console "] = R"({"ok":true})";
        replies["management "] = R"({"value":"echo"})";
        engine = std::make_unique<testing::FakeEngine>(
            dir.path(), "tok", [this](const std::string& line) -> std::optional<std::string> {
                // The mutex is shared with reply(), so a test can change the script while the
                // engine is live.
                std::lock_guard lock(mutex);
                const std::string* best = nullptr;
                std::size_t length = 0;
                // For "console save-all flush", both "console " (8 characters) and "console
                // save-all" (16) match, and the longer one is used. Two different keys of equal
                // length can't both match one line, so ">=" creates no ties; it only lets an empty
                // prefix act as a catch-all.
                for (const auto& [prefix, reply] : replies)
                    if (line.starts_with(prefix) && prefix.size() >= length) {
                        best = &reply;
                        length = prefix.size();
                    }
                if (best == nullptr) return R"({"error":"unknown"})";
                // The text is copied out while the lock is still held, as the pointer leads into
                // the map that reply() may change.
                return *best;
            });
    }
    // An existing prefix is overwritten and a new one is added beside the others, so
    // reply("management ", ...) replaces the default for the whole family.
    void reply(std::string prefix, std::string text) {
        std::lock_guard lock(mutex);
        replies[std::move(prefix)] = std::move(text);
    }
    // The reply or error as compact JSON.
    std::string call(std::string_view method, std::optional<json> params = std::nullopt) {
        // The 3 passed here comes back in the sent lines as "management 3". Missing params are
        // passed as a null pointer, which is not the same as a JSON null.
        auto outcome =
            dispatch_management_request(*state, methods, 3, method, params ? &*params : nullptr);
        // An error without detail still leaves a space after its code, as in "error -32603 ".
        if (!outcome)
            return fmt::format("error {} {}", outcome.error().code,
                               outcome.error().detail.value_or(""));
        return compact_json(*outcome);
    }
    // The lines after the auth of each connection.
    std::vector<std::string> sent() const {
        std::vector<std::string> lines;
        // Auth lines are dropped so that the expected lists hold requests alone, whatever number
        // of connections carried them.
        for (auto& line : engine->lines())
            if (!line.starts_with("auth ")) lines.push_back(line);
        return lines;
    }
    // Read from disk on each call, so comparing two results shows whether a handler touched the
    // file in between.
    std::string toml() const { return testing::read_file(dir / "server.toml"); }
};

TEST(SettingsMethods, GetAndSetSendOneManagementLineAndSaveWhatTheGameTook) {
    Game game;
    const auto before = game.toml();
    EXPECT_EQ(game.call("serversettings/difficulty"), R"("echo")");
    EXPECT_EQ(game.toml(), before);
    game.reply("management ", R"({"value":4})");
    // The level is given by name here and by position in the calls below; both forms are accepted.
    // 7 is above the top level, so 4 is what goes to the game.
    EXPECT_EQ(game.call("serversettings/operator_user_permission_level/set", json{{"level", 7}}),
              "4");
    game.reply("management ", R"({"ok":true})");  // no "value": the answer is null
    EXPECT_EQ(game.call("serversettings/use_allowlist/set", json::array({true})), "null");
    // The motd holds a real line break. In the sent line it appears as the JSON escape, which
    // keeps the request on one line.
    EXPECT_EQ(game.call("serversettings/motd/set", json::array({"two\nlines"})), "null");
    EXPECT_EQ(game.call("serversettings/autosave/set", json::array({false})), "null");
    EXPECT_EQ(
        game.sent(),
        (std::vector<std::string>{
            R"(management 3 {"method":"serversettings/difficulty"})",
            R"(management 3 {"method":"serversettings/operator_user_permission_level/set","value":4})",
            R"(management 3 {"method":"serversettings/use_allowlist/set","value":true})",
            R"(management 3 {"method":"serversettings/motd/set","value":"two\nlines"})",
            R"(management 3 {"method":"serversettings/autosave/set","value":false})",
        }));
    // The replies for these settings carried no value, so what is saved must be the value that was
    // requested.
    auto saved = server_launch::Settings::load(game.dir.path());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(saved->server.whitelist);
    EXPECT_EQ(saved->server.motd, "two\nlines");
    // The line breaks on both sides make this match the complete line, so a value such as 40 would
    // not pass.
    EXPECT_NE(game.toml().find("\nop-permission-level = 4\n"), std::string::npos);
}

TEST(SettingsMethods, ARefusalLeavesServerTomlByteForByte) {
    struct Case {
        // The answer is compared as a prefix, so a case can pin just the code when the wording is
        // not its concern. The game's reply is scripted even where it must not be asked: if a
        // handler did ask, the sent count would be 1 and the case would fail.
        const char* method;
        json params;
        const char* game_reply;
        const char* answer;
        bool reaches_game;
    };
    const std::vector<Case> cases{
        // The game says no.
        {"serversettings/difficulty/set", json::array({"hard"}), R"({"error":"not now"})",
         "error -32603 not now", true},
        // The settings rules say no, before the game is asked: game and file stay as one.
        {"serversettings/difficulty/set", json::array({"extreme"}), R"({"value":"extreme"})",
         "error -32603 ", false},
        {"serversettings/game_mode/set", json::array({"hardcore"}), R"({"value":"x"})",
         "error -32603 ", false},
        // The range table `config set` uses too.
        {"serversettings/max_players/set", json::array({5000}), R"({"value":1})",
         "error -32602 server.max_players is 5000: use 1 to 1000", false},
        {"serversettings/view_distance/set", json::array({1}), R"({"value":1})",
         "error -32602 server.view_distance is 1: use 2 to 32", false},
        // The dispatcher's own checks.
        {"serversettings/max_players/set", json::array({-1}), R"({})",
         "error -32602 Not a number: -1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + std::string(" ") + c.params.dump());
        // A new fixture for each case gives a fresh server.toml and an empty record of lines,
        // which the count below relies on.
        Game game;
        game.reply("management ", c.game_reply);
        const auto before = game.toml();
        const auto answer = game.call(c.method, c.params);
        EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
        EXPECT_EQ(game.toml(), before);
        EXPECT_EQ(game.sent().size(), c.reaches_game ? 1u : 0u);
    }
}

TEST(SettingsMethods, AValueTheGameTookButTheFileCouldNotHoldIsItsOwnOutcome) {
    Game game;
    // Someone breaks server.toml while the game is being asked: the check before passed, the
    // write can't be made, and the client learns the value is live but not saved.
    std::string broken = game.toml() + "\n[server]\n";
    // Breaking the file inside the callback fixes the timing: it happens after the request has
    // arrived and before the game's yes goes back.
    game.engine = std::make_unique<testing::FakeEngine>(
        game.dir.path(), "tok", [&](const std::string&) -> std::optional<std::string> {
            testing::write_file(game.dir / "server.toml", broken);
            return R"({"value":true})";
        });
    const auto answer = game.call("serversettings/allow_flight/set", json::array({true}));
    // The message starts with its own constant, so a client can tell this outcome from a plain
    // refusal under the same code -32603.
    EXPECT_TRUE(answer.starts_with(fmt::format("error -32603 {}", applied_not_saved))) << answer;
    // The damaged text must stay as it was found; writing fresh settings over it would lose
    // whatever someone had typed there.
    EXPECT_EQ(game.toml(), broken);
}

TEST(GameMethods, PlayersStatusAndKicks) {
    Game game;
    EXPECT_EQ(
        game.call("players"),
        fmt::format(R"([{{"id":"{}","name":"Alice"}},{{"id":null,"name":"Bob"}}])", alice_uuid));
    EXPECT_EQ(
        game.call("server/status"),
        fmt::format(R"({{"players":[{{"id":"{}","name":"Alice"}},{{"id":null,"name":"Bob"}}],)"
                    R"("started":true,"version":{{"name":"26.3","protocol":777}}}})",
                    alice_uuid));
    // Names match without regard to case: "ALICE" finds Alice, the command uses the game's
    // spelling, and the answer repeats the client's. Control characters are removed from the
    // message, so "go\naway\x7f" becomes "goaway" and can't break the command line. A message made
    // up of nothing else is left out, along with the space before it.
    const json kicks = json::array({
        {{"player", {{"name", "ALICE"}}}, {"message", {{"literal", "go\naway\x7f"}}}},
        {{"player", {{"name", "Carol"}}}},  // not online: skipped
        {{"player", {{"name", "bob"}}}, {"message", {{"translatable", "kick.idle"}}}},
        {{"player", {{"name", "Bob"}}}, {"message", {{"literal", "\x01\x02"}}}},
    });
    EXPECT_EQ(game.call("players/kick", json::array({kicks})),
              R"([{"name":"ALICE"},{"name":"bob"},{"name":"Bob"}])");
    const auto sent = game.sent();
    // The first two lines are the status queries of the calls above. The kicks add just one more
    // for the complete list, not one per player.
    EXPECT_EQ(std::vector<std::string>(sent.begin() + 2, sent.end()),
              (std::vector<std::string>{"server-status", "console kick Alice goaway",
                                        "console kick Bob kick.idle", "console kick Bob"}));

    // A kick the game turns down is not reported as done.
    game.reply("console kick", R"({"error":"no such player"})");
    EXPECT_EQ(game.call("players/kick", json::array({json::array({kicks[0]})})),
              "error -32603 no such player");
    EXPECT_EQ(game.call("players/kick", json::array({json::object()})), "error -32602 Not a list");
}

TEST(GameMethods, SystemMessagesAndSaves) {
    Game game;
    const auto message = [](json extra) {
        json m{{"message", {{"literal", "hi"}}}, {"overlay", false}};
        // message({}) passes a JSON null, which is not an object, so the basic message is sent
        // without a merge.
        if (extra.is_object()) m.update(extra);
        return json::array({m});
    };
    // With no receivers named, the message goes to @a and the player list isn't asked for.
    EXPECT_EQ(game.call("server/system_message", message({})), "true");
    // Named receivers are looked up among the online players, which costs a status query: "alice"
    // becomes Alice and Zed is skipped. The overlay flag turns tellraw into an actionbar title.
    EXPECT_EQ(game.call("server/system_message",
                        message({{"overlay", true},
                                 {"receivingPlayers", {{{"name", "alice"}}, {{"name", "Zed"}}}}})),
              "true");
    // An empty list means nobody, unlike a missing one, which means everybody. The answer is false
    // and no line is sent.
    EXPECT_EQ(game.call("server/system_message", message({{"receivingPlayers", json::array()}})),
              "false");
    EXPECT_EQ(game.call("server/system_message", json::array({{{"message", {{"literal", "x"}}}}})),
              "error -32602 No key overlay");
    EXPECT_EQ(game.call("server/save", json::array({true})), "true");
    EXPECT_EQ(game.call("server/save", json::array({false})), "true");
    // Five lines for six calls: the named message takes two, while the empty list and the message
    // without overlay add none.
    EXPECT_EQ(game.sent(),
              (std::vector<std::string>{R"(console tellraw @a {"text":"hi"})", "server-status",
                                        R"(console title Alice actionbar {"text":"hi"})",
                                        "console save-all flush", "console save-all"}));
    game.reply("console save-all", R"({"error":"saving is off"})");
    EXPECT_EQ(game.call("server/save", json::array({false})), "error -32603 saving is off");
    game.reply("console tellraw", R"({"error":"bad component"})");
    EXPECT_EQ(game.call("server/system_message", message({})), "error -32603 bad component");
}

TEST(GameMethods, StopRaisesTheRequestsAndGameRulesPassThrough) {
    Game game;
    // Stop only has to raise the two flags on the shared state, which are read directly here; no
    // engine reply is scripted for it.
    EXPECT_EQ(game.call("server/stop"), "true");
    EXPECT_TRUE(game.state->stop_requested.load());
    EXPECT_TRUE(game.state->shutdown_requested.load());

    // The closing quote and brace limit this prefix to the plain read, so it does not match
    // "gamerules/update", which gets its own reply below.
    game.reply("management 3 {\"method\":\"gamerules\"}", R"({"value":[{"key":"k"}]})");
    EXPECT_EQ(game.call("gamerules"), R"([{"key":"k"}])");
    // The key of the game's reply picks the code: "invalid" blames the params and gives -32602,
    // while "error" gives -32603 in the tests above.
    game.reply("management 3 {\"method\":\"gamerules/update\"", R"({"invalid":"no such rule"})");
    EXPECT_EQ(game.call("gamerules/update", json::array({{{"key", "nope"}, {"value", 1}}})),
              "error -32602 no such rule");
    EXPECT_EQ(game.sent().back(),
              R"(management 3 {"method":"gamerules/update","value":{"key":"nope","value":1}})");
}

TEST(GameMethods, AGameThatCannotBeReachedIsReportedAndStatusSaysNotStarted) {
    Game game;
    // Handlers need this file to reach the engine, so removing it cuts them off although the
    // scripted engine still exists.
    std::filesystem::remove(game.dir / ".velmora" / "engine.json");
    EXPECT_TRUE(game.call("players").starts_with("error -32603 the game didn't answer: "));
    // The phase is still running, so "started" follows from whether the game answers. Status
    // leaves out the players instead of failing as the players call does.
    EXPECT_EQ(game.call("server/status"),
              R"({"started":false,"version":{"name":"26.3","protocol":777}})");
}

TEST(ListMethods, ReadsTheFilesAndRefusesDamagedOnes) {
    Game game;
    // No whitelist file has been written yet; that counts as an empty list, not as an error.
    EXPECT_EQ(game.call("allowlist"), "[]");
    testing::write_file(game.dir / "ops.json",
                        fmt::format(R"([{{"uuid":"{}","name":"Alice","level":4,)"
                                    R"("bypassesPlayerLimit":true}}])",
                                    alice_uuid));
    // The file's field names are mapped on the way out: uuid becomes id, level becomes
    // permissionLevel, and the player's own fields move into a nested object.
    EXPECT_EQ(game.call("operators"),
              fmt::format(R"([{{"bypassesPlayerLimit":true,"permissionLevel":4,)"
                          R"("player":{{"id":"{}","name":"Alice"}}}}])",
                          alice_uuid));
    testing::write_file(
        game.dir / "banned-ips.json",
        R"([{"ip":"1.2.3.4","created":"2030-01-01 00:00:00 +0000",)"
        R"("source":"Server","expires":"2031-05-04 10:00:00 +0000","reason":"spam"}])");
    // The expiry changes from the file's form with "+0000" to the form with "T" and "Z", and the
    // creation time is not passed on.
    EXPECT_EQ(
        game.call("ip_bans"),
        R"([{"expires":"2031-05-04T10:00:00Z","ip":"1.2.3.4","reason":"spam","source":"Server"}])");
    // One text is valid JSON of the wrong shape and the other is cut off midway. Both must give an
    // error, since an empty list would claim that nobody is banned.
    for (const auto* damaged : {"{\"not\": \"a list\"}", "[{\"uuid\": "}) {
        SCOPED_TRACE(damaged);
        testing::write_file(game.dir / "banned-players.json", damaged);
        EXPECT_TRUE(game.call("bans").starts_with("error -32603 ")) << game.call("bans");
    }
    // Reading lists must work from the files alone, without a single request to the game.
    EXPECT_TRUE(game.sent().empty());
}

TEST(ListMethods, ChangesGoToTheGameAndAnswerTheFileReadBack) {
    Game game;
    game.reply("management ", R"({"ok":true})");
    testing::write_file(game.dir / "whitelist.json",
                        fmt::format(R"([{{"uuid":"{}","name":"Alice"}}])", alice_uuid));
    // The scripted game says ok but never edits whitelist.json, so Alice is still listed after the
    // clear. That shows the answer comes from the file and isn't worked out from the request.
    EXPECT_EQ(game.call("allowlist/clear"),
              fmt::format(R"([{{"id":"{}","name":"Alice"}}])", alice_uuid));
    // A null list is accepted for this method and sent as no entries; bans/add further down
    // refuses the same params.
    EXPECT_EQ(game.call("ip_bans/add", json{{"add", nullptr}}), "[]");
    // Bob is sent with a null id because the request gave only his name. He is missing from the
    // answer as the file has not changed.
    EXPECT_EQ(game.call("allowlist/add", json::array({json::array({{{"name", "Bob"}}})})),
              fmt::format(R"([{{"id":"{}","name":"Alice"}}])", alice_uuid));
    EXPECT_EQ(game.sent(),
              (std::vector<std::string>{
                  R"(management 3 {"entries":[],"method":"allowlist/clear"})",
                  R"(management 3 {"entries":[],"method":"ip_bans/add"})",
                  R"(management 3 {"entries":[{"id":null,"name":"Bob"}],"method":"allowlist/add"})",
              }));

    // Refused on our side: nothing is sent.
    EXPECT_EQ(game.call("ip_bans/remove", json::array({json::array({"1.2.3.4", 5})})),
              "error -32602 Not a string: 5");
    EXPECT_EQ(game.call("bans/add", json{{"add", nullptr}}), "error -32602 Not a list");
    // Still the three lines from above, so neither refused call reached the game.
    EXPECT_EQ(game.sent().size(), 3u);
    // Refused by the game: its text, and no list.
    game.reply("management ", R"({"error":"list is locked"})");
    EXPECT_EQ(game.call("operators/clear"), "error -32603 list is locked");
}

}  // namespace
}  // namespace velmora::server::management
