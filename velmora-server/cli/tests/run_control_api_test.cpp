// `velmora-server run` serves the control API: curl reaches it with the token from api.json,
// is refused without it, and the file is gone once the server stopped.
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "running_server.hpp"
#include "server_folder.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::cli {
namespace {

TEST(RunControlApi, curl_reaches_a_running_server_with_the_token_of_api_json) {
    if (!testing::have_program("curl") || !testing::have_program("jq"))
        VELMORA_PEER_MISSING() << "needs curl and jq";
    testing::TempDir dir;
    supervisor::make_server_folder(dir.path());
    std::string seen;
    auto server = supervisor::start_run(dir.path(), seen);
    ASSERT_TRUE(server) << server.error();

    const auto file = dir / ".velmora" / "api.json";
    // The file is there as soon as the server has started, and it is the one place the test takes
    // the address and the token from.
    const auto api = nlohmann::json::parse(testing::read_file(file));
    const auto address = api.at("address").get<std::string>();
    const auto token = api.at("token").get<std::string>();
    const auto url = "http://" + address + "/api/v1/status";

    // The token and the URL are passed as $1 and $2, with the second `sh` filling $0, so the shell
    // does not parse them. The exit code of the pipe is jq's; if curl fails, jq gets no input and
    // prints nothing, which the check of the output catches.
    const auto status = testing::run_process(
        {"sh", "-c", "curl -sS -f -H \"Authorization: Bearer $1\" \"$2\" | jq -r .phase", "sh",
         token, url});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_EQ(status.out, "running\n");

    // Here curl runs without -f, which would hide the body of a refusal. -w adds a space and the
    // status code after the body.
    const auto refused =
        testing::run_process({"sh", "-c", "curl -sS -w ' %{http_code}' \"$1\"", "sh", url});
    EXPECT_EQ(refused.out, R"x({"error":"missing or wrong token (see .velmora/api.json)"} 401)x");

    ASSERT_TRUE(server->write_stdin("stop\n"));
    EXPECT_EQ(server->wait(), 0);
    // Its token is of no use once the server has ended, so a clean stop removes the file.
    EXPECT_FALSE(std::filesystem::exists(file));
}

// One curl request: the body it printed and the status code.
struct CurlAnswer {
    std::string body;
    // Stays 0 when the output could not be split, which matches no status the tests expect.
    int status = 0;
};

// Sends one request with the token and splits what curl prints. A refusal such as 400 is a normal
// answer here: without -f curl still exits with 0, so a failed exit code means that the request
// itself did not get through.
CurlAnswer curl(const std::string& token, const std::string& method, const std::string& url,
                const std::string& body = {}) {
    std::vector<std::string> argv = {
        "curl", "-sS",           "-X", method, "-H", "Authorization: Bearer " + token,
        "-w",   "\n%{http_code}"};
    // Without a body neither the content type nor any data is sent, so a bare POST such as `/stop`
    // stays bare.
    if (!body.empty()) {
        argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
    }
    argv.push_back(url);
    const auto ran = testing::run_process(argv);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    // The body may hold line feeds of its own, as a backup download can, so the cut is at the last
    // one, which -w added. `{"ok":true}`, a line feed and `200` split into that body and 200.
    const auto cut = ran.out.rfind('\n');
    if (cut == std::string::npos) return {};
    return {ran.out.substr(0, cut), std::stoi(ran.out.substr(cut + 1))};
}

TEST(RunControlApi, every_route_answers_a_running_server_through_curl) {
    if (!testing::have_program("curl")) {
        if (std::getenv("CI") != nullptr) FAIL() << "curl is missing";
        GTEST_SKIP() << "needs curl";
    }
    testing::TempDir dir;
    // With the panel off, the link route says so.
    supervisor::make_server_folder(dir.path(), "bind = \"127.0.0.1:8130\"", "bind = \"\"");
    std::filesystem::create_directories(dir / "world");
    // The world file gives the backup something to hold, and the crash report below is read back
    // through its route.
    testing::write_file(dir / "world" / "level.dat", "level");
    std::filesystem::create_directories(dir / "crash-reports");
    testing::write_file(dir / "crash-reports" / "crash-2026-01-01_server.txt", "it broke");
    // The stand-in game saves ops.json when it is told to op Alice, as the game would.
    const std::string alice = "00000000-0000-0000-0000-0000000000a1";
    // The edit under `op Alice` is written when the game gets that console command, so ops.json
    // changes as a result of the API call and not before it.
    const nlohmann::json scenario = {
        {"console_edits",
         {{"op Alice",
           {{"ops.json", "[{\"uuid\": \"" + alice +
                             "\", \"name\": \"Alice\", \"level\": 4, "
                             "\"bypassesPlayerLimit\": false}]\n"}}}}},
        {"status",
         {{"players", {{{"name", "Alice"}, {"uuid", alice}}}}, {"max_players", 7}, {"tps", 20.0}}},
        {"mods", {{"mods", {{{"id", "velmora"}, {"version", "0.1.0"}}}}}},
    };
    std::string seen;
    auto server = supervisor::start_run(dir.path(), seen, scenario);
    ASSERT_TRUE(server) << server.error();
    const auto api = nlohmann::json::parse(testing::read_file(dir / ".velmora" / "api.json"));
    const auto token = api.at("token").get<std::string>();
    const auto base = "http://" + api.at("address").get<std::string>() + "/api/v1";
    const auto call = [&](const std::string& method, const std::string& path,
                          const std::string& body = {}) {
        return curl(token, method, base + path, body);
    };
    // The game runs once the status says so.
    for (int tries = 0; nlohmann::json::parse(call("GET", "/status").body)["phase"] != "running";
         ++tries)
        ASSERT_LT(tries, 100000);

    const auto players = nlohmann::json::parse(call("GET", "/players").body);
    EXPECT_EQ(players["max_players"], 7);
    // Nobody is an operator yet; this is the value that the op request has to change.
    EXPECT_EQ(players["online"][0]["op_level"], 0);
    const auto op = call("POST", "/players/op", R"({"name": "Alice"})");
    EXPECT_EQ(op.status, 200);
    EXPECT_EQ(op.body, R"({"changed":true,"output":["Ran op Alice"]})");
    // The 4 comes from the ops.json the game has just saved, so the route shows the new level
    // without a restart.
    EXPECT_EQ(nlohmann::json::parse(call("GET", "/players").body)["online"][0]["op_level"], 4);
    // The command is run again, but Alice is an operator already, so the answer says that nothing
    // changed.
    const auto again = call("POST", "/players/op", R"({"name": "Alice"})");
    EXPECT_EQ(again.body, R"({"changed":false,"output":["Ran op Alice"]})");
    // `@a` is a selector that stands for all players, not a name; passed on, it would make
    // everyone an operator.
    EXPECT_EQ(call("POST", "/players/op", R"({"name": "@a"})").status, 400);
    EXPECT_EQ(call("POST", "/players/kick", R"({"name": "alice", "reason": "afk"})").body,
              R"({"changed":true,"output":["Ran kick alice afk"]})");

    EXPECT_EQ(call("POST", "/command", R"({"line": "/say hi"})").status, 200);
    const auto mods = nlohmann::json::parse(call("GET", "/mods").body);
    // Both sides are parsed, so the order of keys and the spacing do not matter.
    EXPECT_EQ(mods["mods"], nlohmann::json::parse(R"([{"id":"velmora","version":"0.1.0"}])"));

    const auto made = call("POST", "/backups", R"({"name": "api"})");
    ASSERT_EQ(made.status, 200) << made.body;
    // The server makes the file name, and `api` is just a part asked for, so the later requests
    // use the name it returned.
    const auto backup = nlohmann::json::parse(made.body)["name"].get<std::string>();
    EXPECT_NE(call("GET", "/backups").body.find(backup), std::string::npos);
    const auto download = call("GET", "/backups/download?name=" + backup);
    EXPECT_EQ(download.status, 200);
    // The download must equal the file on disk byte for byte.
    EXPECT_EQ(download.body, testing::read_file(dir / "backups" / backup));
    EXPECT_EQ(call("GET", "/crash-reports/read?name=crash-2026-01-01_server.txt").body, "it broke");
    EXPECT_EQ(call("GET", "/crash-reports").status, 200);
    EXPECT_EQ(call("POST", "/restore", "{}").status, 400);

    const auto config = call("GET", "/config");
    EXPECT_EQ(config.status, 200);
    // The configuration may be shown to a client, but the token must not appear in it.
    EXPECT_EQ(config.body.find(token), std::string::npos);
    const auto patched = call("PATCH", "/config", R"({"changes": {"world.difficulty": "hard"}})");
    // The difficulty takes effect in the running game and is saved as well, so it is listed under
    // both and the restart list stays empty.
    EXPECT_EQ(patched.body, R"({"applied":["world.difficulty"],"restart":[],"running":true,)"
                            R"("saved":["world.difficulty"]})");
    // The API refuses to change its own token, even for a caller who holds it.
    EXPECT_EQ(call("PATCH", "/config", R"({"changes": {"api.token": "x"}})").status, 403);

    // The content of these routes varies from run to run, so the status is all that is compared.
    for (const char* path : {"/metrics", "/metrics/prometheus", "/logs", "/events"})
        EXPECT_EQ(call("GET", path).status, 200) << path;
    EXPECT_EQ(call("POST", "/panel/login").body,
              R"({"error":"the panel is off: set [panel] bind in server.toml and restart"})");
    // The route exists but does not take GET, so merely opening the address cannot stop the
    // server.
    EXPECT_EQ(call("GET", "/stop").status, 405);
    // The server runs already, so a start conflicts with its state.
    EXPECT_EQ(call("POST", "/start").status, 409);
    EXPECT_EQ(call("DELETE", "/backups?name=" + backup).status, 200);
    // The stop comes last, as the requests above all need the server; its answer still arrives
    // before the process ends with 0.
    EXPECT_EQ(call("POST", "/stop").body, R"({"ok":true})");
    EXPECT_EQ(server->wait(), 0);
}

}  // namespace
}  // namespace velmora::server::cli
