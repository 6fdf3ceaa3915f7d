// The route table: every row answers through it, 404 and 405 for the rest, and the routes
// that answer from the state, the folder and the game.
#include "velmora/server/api/api_router.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "velmora/server/api/config_change.hpp"
#include "velmora/testing/fake_engine_endpoint.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::api {
namespace {

using json = nlohmann::json;
using velmora::testing::read_file;
using velmora::testing::write_file;

// A game that answers each line from a script and records what it was sent.
struct Game {
    // The default reply is a command that printed nothing. A test replaces this to give other
    // answers.
    std::function<json(const std::string&)> script = [](const std::string&) {
        return json{{"output", json::array()}};
    };
    // Guards `lines`, and is held while `script` runs, so a script must not lock it again.
    std::mutex mutex;
    std::vector<std::string> lines;

    // The connector and its connections keep a plain pointer to this Game, which has to outlive
    // them. The folder argument is ignored, so no real endpoint is needed.
    admin::GameConnector connector() {
        return [this](const std::filesystem::path&)
                   -> std::expected<std::unique_ptr<admin::GameConnection>, std::string> {
            struct Connection : admin::GameConnection {
                Game* game;
                explicit Connection(Game* g) : game(g) {}
                // The line is recorded before the script answers, so `lines.back()` is the latest
                // request whatever the reply was.
                std::expected<json, std::string> request(std::string_view line) override {
                    std::lock_guard lock(game->mutex);
                    game->lines.emplace_back(line);
                    return game->script(std::string(line));
                }
            };
            return std::make_unique<Connection>(this);
        };
    }
};

// A server on a temporary folder, with a hand-driven clock and a scripted game. The order of the
// members matters: `state` is built from `dir`, `clock` and `logged`, which must exist before it
// and are destroyed after it.
struct Server {
    velmora::testing::TempDir dir;
    velmora::testing::ManualClock clock;
    std::vector<std::string> logged;
    std::shared_ptr<ServerState> state = [this] {
        ServerState::Options options;
        options.clock = &clock;
        // Printed lines are kept here, so tests can check what the control API logs.
        options.print = [this](std::string_view line) { logged.emplace_back(line); };
        return ServerState::create(dir.path(), std::nullopt, options);
    }();
    Game game;
    RouteServices services;

    Server() {
        write_file(dir / "server.toml", "[server]\nonline_mode = false\n");
        // Points into `game` of this very object. The mutex in Game already keeps a Server from
        // being copied or moved, which would leave the pointer behind.
        services.connect = game.connector();
    }
    // Builds the request directly, without a socket or a parsed request line. The target is cut at
    // the first "?": "/api/v1/logs?since=5" becomes the path "/api/v1/logs" and the query
    // "since=5". With no "?" the whole target is the path and the query stays empty.
    http::HttpResponse call(std::string method, std::string target, std::string body = {}) {
        http::HttpRequest request;
        request.method = std::move(method);
        const auto question = target.find('?');
        request.path = target.substr(0, question);
        if (question != std::string::npos) request.query = target.substr(question + 1);
        request.body = std::move(body);
        return route_api_request(state, request, services);
    }
};

// Gives "" for an object without "error". A body that isn't JSON makes the parse throw, which
// fails the test.
std::string error_of(const http::HttpResponse& response) {
    return json::parse(response.body).value("error", "");
}

TEST(ApiRoutes, UnknownMethodsAndPathsAre405Or404) {
    struct Case {
        const char* method;
        const char* path;
        int status;
    };
    // 405 is for a path in the table asked with another method, and methods are compared exactly:
    // "get" isn't GET, and HEAD isn't answered as GET. The paths are exact too, so a trailing
    // slash, a capital letter or an escaped slash gives 404.
    const Case cases[] = {
        {"GET", "/api/v1/stop", 405},           {"GET", "/api/v1/panel/login", 405},
        {"get", "/api/v1/status", 405},         {"HEAD", "/api/v1/status", 405},
        {"PUT", "/api/v1/config", 405},         {"GET", "/api/v1/stop/", 404},
        {"GET", "/api/v1/Status", 404},         {"GET", "/api/v1/status%2F", 404},
        {"POST", "/api/v1/players/unban", 404}, {"GET", "/", 404},
    };
    Server s;
    for (const auto& c : cases) {
        const auto answer = s.call(c.method, c.path);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(error_of(answer), c.status == 405 ? "wrong method" : "no such endpoint");
        EXPECT_TRUE(answer.headers.empty()) << "no Allow header";
    }
    // The GET on the stop path was refused, and must not have asked for a stop on the way.
    EXPECT_FALSE(s.state->stop_requested.load());
}

TEST(ApiRoutes, EveryRowIsAnsweredByItsOwnRoute) {
    Server s;
    // Outside the running phase `connect_running_game` answers 409, which still counts as a
    // route's own answer below.
    s.state->set_phase(Phase::stopped);
    for (const auto& route : api_routes) {
        // Through the panel's door (no login service) the login row is another method.
        const auto answer = s.call(std::string(route.method), std::string(route.path));
        const bool panel_login = route.path == "/api/v1/panel/login";
        if (panel_login) {
            EXPECT_EQ(answer.status, 405);
            continue;
        }
        // A 200 may carry plain text such as the Prometheus metrics, so only other answers are
        // read as JSON errors.
        const auto error = answer.status == 200 ? std::string() : error_of(answer);
        EXPECT_NE(error, "no such endpoint") << route.method << " " << route.path;
        EXPECT_NE(error, "wrong method") << route.method << " " << route.path;
    }
    // With a login service set, the same path now has its POST row, and the body is what the
    // service returned.
    s.services.panel_login = [] {
        return http::json_response(json{{"url", "http://x/login?code=1"}});
    };
    EXPECT_EQ(s.call("POST", "/api/v1/panel/login").body, R"({"url":"http://x/login?code=1"})");
}

TEST(ApiRoutes, NumericQueryParametersAreRaw) {
    Server s;
    for (int i = 0; i < 10; ++i) s.state->record_log_line("line " + std::to_string(i));
    const auto first_line = [&](const std::string& query) {
        const auto page = json::parse(s.call("GET", "/api/v1/logs?" + query).body);
        return page["lines"].empty() ? std::string() : page["lines"][0].get<std::string>();
    };
    // Text that isn't an unsigned number counts as no position at all, so the page starts at the
    // first line.
    EXPECT_EQ(first_line("since=abc"), "line 0");
    EXPECT_EQ(first_line("since=-1"), "line 0");
    // The plus sign arrives as it is, not decoded to a space, and the number parser accepts one in
    // front.
    EXPECT_EQ(first_line("since=+5"), "line 5");
    // Parameter names are case-sensitive, so this one is ignored.
    EXPECT_EQ(first_line("Since=5"), "line 0");
    // The first of two equal names wins. In the next check the first piece has no "=", so it is
    // passed over and the second is used.
    EXPECT_EQ(first_line("since=5&since=9"), "line 5");
    EXPECT_EQ(first_line("since&since=3"), "line 3");
    EXPECT_EQ(json::parse(s.call("GET", "/api/v1/logs").body)["next"], 10);

    // The u suffix stores an unsigned number, the same type a parsed 100 has.
    s.state->push_history_point(json{{"t", 100u}, {"tps", 20}});
    s.state->push_history_point(json{{"t", 101u}});
    s.state->push_history_point(json{{"t", "102"}});
    // Here `since` is exclusive, unlike in the log: the point at 100 is left out. The point whose
    // "t" is the text "102" is left out as well.
    EXPECT_EQ(s.call("GET", "/api/v1/metrics?since=100").body, R"({"samples":[{"t":101}]})");
}

TEST(ApiRoutes, CommandsGoToTheRunningGameAsOneLine) {
    Server s;
    // Echoes the line it received, so the reply shows exactly what reached the game. The extra
    // member "z" shows that the reply isn't cut down to "output".
    s.game.script = [](const std::string& line) { return json{{"output", {line}}, {"z", 1}}; };
    // Bodies without one usable command: invalid JSON, only blanks, a line feed or a carriage
    // return inside, a number, and nothing. All get the same message.
    for (const char* body : {"not json", R"({"line": "   "})", R"({"line": "say\nhi"})",
                             R"({"line": "say\rhi"})", R"({"line": 5})", ""}) {
        const auto answer = s.call("POST", "/api/v1/command", body);
        EXPECT_EQ(answer.status, 400) << body;
        EXPECT_EQ(error_of(answer), R"(the body must be {"line": "<one command>"})");
    }
    s.state->set_phase(Phase::stopped);
    EXPECT_EQ(error_of(s.call("POST", "/api/v1/command", R"({"line": "say hi"})")),
              "the game isn't running right now");
    s.state->set_phase(Phase::running);
    // Every leading slash is dropped and "console " put in front, so "//say hi" is sent as
    // "console say hi".
    const auto ran = s.call("POST", "/api/v1/command", R"({"line": "//say hi"})");
    EXPECT_EQ(ran.body, R"({"output":["console say hi"],"z":1})") << "the reply as it came";
    // Only slashes is not refused as blank: the game gets "console " with nothing after it.
    EXPECT_EQ(s.call("POST", "/api/v1/command", R"({"line": "///"})").status, 200);
    EXPECT_EQ(s.game.lines.back(), "console ");
}

TEST(ApiRoutes, ModerationAndListingsReachTheGameThroughTheConnector) {
    Server s;
    s.state->set_phase(Phase::running);
    // The reply depends on the line, because the player and mod lists are asked with requests of
    // their own, while moderation goes through "console".
    s.game.script = [](const std::string& line) -> json {
        if (line == "server-status") return json{{"players", json::array()}, {"max_players", 5}};
        if (line == "server-mods") return json{{"mods", json::array()}};
        return json{{"output", {"done"}}};
    };
    EXPECT_EQ(json::parse(s.call("GET", "/api/v1/players").body)["max_players"], 5);
    EXPECT_EQ(s.call("GET", "/api/v1/mods").status, 200);
    const auto op = s.call("POST", "/api/v1/players/op", R"({"name": "Alice"})");
    // The game's "done" isn't taken as a change, so "changed" is false although the command was
    // sent.
    EXPECT_EQ(op.body, R"({"changed":false,"output":["done"]})");
    // Refused before anything is sent: the last line recorded is still the one for Alice.
    EXPECT_EQ(s.call("POST", "/api/v1/players/op", R"({"name": "@a"})").status, 400);
    EXPECT_EQ(s.game.lines.back(), "console op Alice") << "a selector never reaches the game";
}

TEST(ApiRoutes, ConfigPatchKeysAndValues) {
    struct Case {
        const char* changes;
        int status;
        const char* error;
    };
    // The 403 rows are keys that can be set only in the file, including whole sections such as
    // "api" and keys with a space or a tab. The 400 rows are a missing change, a value of the
    // wrong kind or an unknown key. In the row with two keys the refusal names "a b", which sorts
    // before "b.x" in nlohmann::json's objects.
    const Case cases[] = {
        {"{}", 400, R"(the body must be {"changes": {"section.name": value, ...}})"},
        {"[]", 400, R"(the body must be {"changes": {"section.name": value, ...}})"},
        {R"({"api.token": "x"})", 403, "api.token can only be changed in server.toml"},
        {R"({"api": "x"})", 403, "api can only be changed in server.toml"},
        {R"({"panel.bind": "x"})", 403, "panel.bind can only be changed in server.toml"},
        {R"({"engine.path": "/bin/sh"})", 403, "engine.path can only be changed in server.toml"},
        {R"({"discord.webhook": "x"})", 403, "discord.webhook can only be changed in server.toml"},
        {R"({"anticheat.log": true})", 403, "anticheat.log can only be changed in server.toml"},
        {R"({"chat_filter.words_file": "w"})", 403,
         "chat_filter.words_file can only be changed in server.toml"},
        {R"({"properties.rcon.port": 1})", 403,
         "properties.rcon.port can only be changed in server.toml"},
        {R"({"properties.management-server-port": 1})", 403,
         "properties.management-server-port can only be changed in server.toml"},
        {R"({"properties.enable-rcon": true})", 403,
         "properties.enable-rcon can only be changed in server.toml"},
        {R"({"world.difficulty": null})", 400,
         "world.difficulty: a value is one line of text, a number or true/false"},
        {R"({"world.difficulty": "hard\nx"})", 400,
         "world.difficulty: a value is one line of text, a number or true/false"},
        {R"({"server.motd": "bell\u0007"})", 400,
         "server.motd: a value is one line of text, a number or true/false"},
        {R"({"world.difficulty": ["hard"]})", 400,
         "world.difficulty: a value is one line of text, a number or true/false"},
        {R"({"b.x": null, "a b": 1})", 403, "a b can only be changed in server.toml"},
        {R"({"world.name\t": "w"})", 403, "world.name\t can only be changed in server.toml"},
        {R"({"server.max_players": "many"})", 400, "server.max_players is a number, not many"},
        {R"({"nosuch.key": 1})", 400,
         "nosuch.key is not a setting (`velmora-server config` lists them)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.changes);
        // A new server for each row, so no row sees a file changed by an earlier one.
        Server s;
        const auto before = read_file(s.dir / "server.toml");
        // The row's text is pasted in as the value of "changes", which lets a row pass something
        // that isn't an object, such as [].
        const auto answer =
            s.call("PATCH", "/api/v1/config", std::string(R"({"changes": )") + c.changes + "}");
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(error_of(answer), c.error);
        // A refusal has to leave the file byte for byte as it was.
        EXPECT_EQ(read_file(s.dir / "server.toml"), before) << "nothing written";
    }
}

TEST(ApiRoutes, ConfigPatchWritesAndHandsLiveKeysToTheRunningGame) {
    Server s;
    // Guards `seen`, which the engine's callback fills and the test reads. Both are declared
    // before `engine`, so they still exist while it is being destroyed.
    std::mutex mutex;
    std::vector<std::string> seen;
    // The live changes are checked at this endpoint in the server's folder, not in the lines of
    // `s.game`.
    velmora::testing::FakeEngine engine(s.dir.path(), "tok", [&](const std::string& line) {
        std::lock_guard lock(mutex);
        seen.push_back(line);
        return std::optional<std::string>(R"({"ok":true})");
    });
    s.state->set_phase(Phase::running);
    const auto answer = s.call(
        "PATCH", "/api/v1/config",
        R"({"changes": {"world.difficulty": "hard", "server.max_players": 30, "properties.rcon": "x"}})");
    ASSERT_EQ(answer.status, 200) << answer.body;
    // The lists come back sorted by key, not in the order of the request. Two of the keys reach
    // the running game at once; "properties.rcon" is saved too, but waits for a restart.
    EXPECT_EQ(
        answer.body,
        R"({"applied":["server.max_players","world.difficulty"],"restart":["properties.rcon"],)"
        R"("running":true,"saved":["properties.rcon","server.max_players","world.difficulty"]})");
    const auto toml = read_file(s.dir / "server.toml");
    EXPECT_NE(toml.find("online_mode = false"), std::string::npos) << "the layout is kept";
    EXPECT_NE(toml.find("difficulty = \"hard\""), std::string::npos) << toml;
    EXPECT_NE(toml.find("max_players = 30"), std::string::npos) << toml;
    {
        std::lock_guard lock(mutex);
        // The difficulty travels as a console command and the player limit as a management call,
        // with 30 as a bare number.
        EXPECT_NE(std::find(seen.begin(), seen.end(), "console difficulty hard"), seen.end());
        EXPECT_NE(
            std::find(seen.begin(), seen.end(),
                      R"(management 0 {"method":"serversettings/max_players/set","value":30})"),
            seen.end());
    }
    // One log line names every change as key=value, in the same sorted order.
    EXPECT_NE(s.logged.back().find("Control API: config set properties.rcon=x "
                                   "server.max_players=30 world.difficulty=hard"),
              std::string::npos)
        << s.logged.back();

    s.state->set_phase(Phase::stopped);
    const auto stopped =
        s.call("PATCH", "/api/v1/config", R"({"changes": {"server.whitelist": false}})");
    // With no game running the key is only saved: it is listed neither as applied nor as needing a
    // restart.
    EXPECT_EQ(stopped.body, R"({"applied":[],"restart":[],"running":false,)"
                            R"("saved":["server.whitelist"]})");
}

TEST(ApiRoutes, ConfigShowsTheSettingsWithEverySecretHidden) {
    Server s;
    // Four secrets in three sections, next to "level-type", an ordinary property that must stay
    // readable.
    write_file(s.dir / "server.toml",
               "[api]\ntoken = \"api-secret-1234567\"\n"
               "[discord]\nwebhook = \"https://discord.com/api/webhooks/1/hook-secret\"\n"
               "[properties]\n\"rcon.password\" = \"rcon-secret\"\n"
               "\"management-server-secret\" = \"mgmt-secret\"\n\"level-type\" = \"flat\"\n");
    const auto answer = s.call("GET", "/api/v1/config");
    ASSERT_EQ(answer.status, 200) << answer.body;
    // Searches the whole body for the start of each secret, so a leak under any other member would
    // be found as well.
    for (const char* secret : {"api-secret", "hook-secret", "rcon-secret", "mgmt-secret"})
        EXPECT_EQ(answer.body.find(secret), std::string::npos) << secret;
    const auto config = json::parse(answer.body)["config"];
    EXPECT_EQ(config["api"]["token"], "(set)");
    EXPECT_EQ(config["properties"]["rcon.password"], "(set)");
    EXPECT_EQ(config["properties"]["level-type"], "flat");
    // Not in the file written above, so this is the default value.
    EXPECT_EQ(config["world"]["difficulty"], "easy");

    // The table header is never closed, so the file isn't valid TOML and the route answers 409
    // instead of showing settings.
    write_file(s.dir / "server.toml", "[server\n");
    EXPECT_EQ(s.call("GET", "/api/v1/config").status, 409);
}

TEST(ApiRoutes, BackupsAreReachedOnlyByListedNames) {
    Server s;
    std::filesystem::create_directories(s.dir / "backups");
    // No backup service is set yet, and the route says so instead of making a backup itself.
    EXPECT_EQ(error_of(s.call("POST", "/api/v1/backups")),
              "backups are made by a running velmora-server");
    std::vector<std::string> asked;
    // Stands in for the backup service: it notes the name it was asked for and writes a 9-byte
    // file, enough for the list, the download and the delete below.
    s.services.hot_backup =
        [&](ServerState& state,
            const std::string& name) -> std::expected<std::filesystem::path, core::Error> {
        asked.push_back(name);
        write_file(state.folder() / "backups" / name, "zip bytes");
        return state.folder() / "backups" / name;
    };
    const auto made = s.call("POST", "/api/v1/backups", R"({"name": "before-update"})");
    ASSERT_EQ(made.status, 200) << made.body;
    ASSERT_EQ(asked.size(), 1u);
    // The route puts its own text before the given name and ".zip" after it, so later requests use
    // `asked[0]` and not "before-update".
    EXPECT_TRUE(asked[0].ends_with("-before-update.zip")) << asked[0];
    EXPECT_EQ(made.body, json({{"name", asked[0]}}).dump());
    EXPECT_EQ(s.call("POST", "/api/v1/backups", R"({"name": "no spaces"})").status, 409);

    // The nested braces make an array holding one object. It is also the only entry, so the
    // refused name "no spaces" left no file behind.
    EXPECT_EQ(s.call("GET", "/api/v1/backups").body,
              json({{"backups", {{{"bytes", 9}, {"name", asked[0]}}}}}).dump());
    const auto download = s.call("GET", "/api/v1/backups/download?name=" + asked[0]);
    EXPECT_EQ(download.status, 200);
    // A missing name and one that climbs out of the folder get the same answer as an unknown
    // backup.
    for (const char* target :
         {"/api/v1/backups/download", "/api/v1/backups/download?name=../server.toml"}) {
        const auto refused = s.call("GET", target);
        EXPECT_EQ(refused.status, 404) << target;
        EXPECT_EQ(error_of(refused), "no such backup (`GET /api/v1/backups` lists them)");
    }
    EXPECT_EQ(s.call("DELETE", "/api/v1/backups?name=../server.toml").status, 404);
    // This file does exist at the path the refused delete named, so its survival shows that the
    // name was never followed.
    EXPECT_TRUE(std::filesystem::exists(s.dir / "server.toml"));
    EXPECT_EQ(s.call("DELETE", "/api/v1/backups?name=" + asked[0]).status, 200);
    EXPECT_FALSE(std::filesystem::exists(s.dir / "backups" / asked[0]));
    EXPECT_NE(s.logged.back().find("Control API: deleted the backup " + asked[0]),
              std::string::npos);
}

TEST(ApiRoutes, RestoreNeedsANameAndKeepsTheLastRequest) {
    Server s;
    std::filesystem::create_directories(s.dir / "backups");
    write_file(s.dir / "backups/2024-01-01_00-00-00-manual.zip", "a");
    write_file(s.dir / "backups/2024-01-02_00-00-00-manual.zip", "b");
    // No body, no name, an empty name and a number are all 400. A well-formed name that matches no
    // backup is 404 instead.
    for (const char* body : {"", "{}", R"({"name": ""})", R"({"name": 5})"}) {
        const auto answer = s.call("POST", "/api/v1/restore", body);
        EXPECT_EQ(answer.status, 400) << body;
    }
    EXPECT_EQ(s.call("POST", "/api/v1/restore", R"({"name": "nothing-like-it"})").status, 404);
    // The backup exists here, so the 400 is for the dimension.
    EXPECT_EQ(s.call("POST", "/api/v1/restore",
                     R"({"name": "2024-01-01_00-00-00-manual.zip", "dimension": "../x"})")
                  .status,
              400);
    EXPECT_FALSE(s.state->restart_requested.load()) << "refused restores ask for nothing";
    EXPECT_EQ(
        s.call("POST", "/api/v1/restore", R"({"name": "2024-01-01_00-00-00-manual.zip"})").body,
        R"({"dimension":null,"name":"2024-01-01_00-00-00-manual.zip"})");
    // A second request replaces the first instead of being refused, and the short "the_nether"
    // gets its "minecraft:" namespace.
    EXPECT_EQ(s.call("POST", "/api/v1/restore",
                     R"({"name": "2024-01-02_00-00-00-manual.zip", "dimension": "the_nether"})")
                  .body,
              R"({"dimension":"minecraft:the_nether","name":"2024-01-02_00-00-00-manual.zip"})");
    EXPECT_TRUE(s.state->restart_requested.load());
    // Taking the request gives the one from January 2 with its dimension; nothing of the first is
    // left.
    const auto pending = s.state->take_restore_request();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->backup, "2024-01-02_00-00-00-manual.zip");
    EXPECT_EQ(pending->dimension, "minecraft:the_nether");
}

TEST(ApiRoutes, CrashReportsAreThePlainTxtFilesNewestFirst) {
    Server s;
    // The folder doesn't exist yet, which is an empty list and not an error.
    EXPECT_EQ(s.call("GET", "/api/v1/crash-reports").body, R"({"reports":[]})");
    const auto reports = s.dir / "crash-reports";
    // A directory whose name ends like a report; it must not be listed.
    std::filesystem::create_directories(reports / "folder.txt");
    write_file(reports / "crash-2024-01-01_server.txt", "old");
    // Ten bytes, one of them never valid in UTF-8, to test both the size in the list and the text
    // when read.
    write_file(reports / "crash-2024-02-01_server.txt", std::string("bad \xff byte"));
    write_file(reports / "crash-2024-03-01_server.TXT", "capital");
    write_file(reports / "notes.log", "x");
    // A link is left out even though it points to a real report in the same folder.
    std::filesystem::create_symlink(reports / "crash-2024-01-01_server.txt", reports / "link.txt");
    EXPECT_EQ(s.call("GET", "/api/v1/crash-reports").body,
              R"({"reports":[{"bytes":10,"name":"crash-2024-02-01_server.txt"},)"
              R"({"bytes":3,"name":"crash-2024-01-01_server.txt"}]})");
    const auto read = s.call("GET", "/api/v1/crash-reports/read?name=crash-2024-02-01_server.txt");
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.content_type, "text/plain; charset=utf-8");
    // The bad byte is replaced by U+FFFD, three bytes long, so the body has 12 bytes while the
    // list gives the file's own 10.
    EXPECT_EQ(read.body, "bad \xef\xbf\xbd byte");
    // Reading follows the same rules as the list: the link, the capital extension and the path
    // outside the folder are refused, although all three files exist.
    for (const char* name : {"link.txt", "../server.toml", "crash-2024-03-01_server.TXT", ""}) {
        const auto refused = s.call("GET", std::string("/api/v1/crash-reports/read?name=") + name);
        EXPECT_EQ(refused.status, 404) << name;
        EXPECT_EQ(error_of(refused),
                  "no such crash report (`GET /api/v1/crash-reports` lists them)");
    }
}

}  // namespace
}  // namespace velmora::server::api
