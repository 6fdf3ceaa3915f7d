// The MCP SDK's own client (pinned in tests/node) runs `velmora-server mcp` as an agent does
// and calls its tools: refusals and the missing server without a server, then every tool
// against a running server with the stand-in game.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "server_folder.hpp"
#include "velmora/core/build_tag.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::cli {
namespace {

using nlohmann::json;

// The folder with the client script mcp_client.mjs and its installed packages; the build supplies
// the path.
const std::filesystem::path peers = VELMORA_CLI_NODE_PEERS;

// Node alone is not enough, as the packages must have been installed too.
bool have_agent() {
    return testing::have_program("node") &&
           std::filesystem::exists(peers / "node_modules/@modelcontextprotocol/sdk") &&
           std::filesystem::exists(peers / "node_modules/ajv");
}

// This is a macro so that VELMORA_PEER_MISSING expands in the body of the test itself. The
// caller's semicolon ends the message.
#define REQUIRE_AGENT()                                                     \
    if (!have_agent())                                                      \
    VELMORA_PEER_MISSING() << "node and npm ci --prefix " << peers.string() \
                           << " give the MCP client"

// What the agent saw: its handshake and tool list, and each call's result in order.
struct AgentRun {
    // Keyed by the step's name, so a step printed twice keeps its last value.
    std::map<std::string, json> steps;
    // An index here is the call's position in the list given to run_agent.
    std::vector<json> calls;
};

// Hands the calls to the client in a file and reads back one JSON object per output line, each
// with a step and its value. The scratch folder must already exist, and its calls.json is replaced
// on every run.
AgentRun run_agent(const std::filesystem::path& dir, const std::filesystem::path& scratch,
                   const json& calls) {
    const auto file = scratch / "calls.json";
    testing::write_file(file, calls.dump());
    const auto run = testing::run_process({"node", (peers / "mcp_client.mjs").string(),
                                           VELMORA_SERVER_PROGRAM, dir.string(), file.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err << run.out;
    AgentRun seen;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const json step = json::parse(line);
        const auto name = step["step"].get<std::string>();
        // Steps whose name begins with a digit are call results and are kept in the order printed;
        // the others, such as "server" or "tools", go into the map. The cast is needed because
        // isdigit is undefined for negative char values.
        if (std::isdigit(static_cast<unsigned char>(name[0])) != 0) {
            seen.calls.push_back(step["value"]);
        } else {
            seen.steps[name] = step["value"];
        }
    }
    EXPECT_EQ(seen.calls.size(), calls.size()) << run.err << run.out;
    // After a client that failed early, the absent results become nulls, so a test can use any
    // index it sent without reading past the end of the vector.
    seen.calls.resize(calls.size());
    return seen;
}

TEST(McpPeer, lists_the_tools_and_refuses_before_looking_for_a_server) {
    REQUIRE_AGENT();
    testing::TempDir scratch;
    const auto dir = scratch / "server";
    std::filesystem::create_directories(dir);
    // In order: a required argument is missing, arguments are left out altogether, confirm is a
    // string instead of a boolean, and a tool's name has the wrong case.
    const auto seen = run_agent(dir, scratch.path(), json::parse(R"([
        {"name": "kick", "arguments": {}},
        {"name": "status"},
        {"name": "stop", "arguments": {"confirm": "true"}},
        {"name": "Kick", "arguments": {}}
    ])"));

    // With at(), a step the client never printed throws and fails the test, where the map's
    // operator[] can't be used on a const map.
    const json& server = seen.steps.at("server");
    EXPECT_EQ(server["info"], json({{"name", "velmora-server"}, {"version", core::build_tag}}));
    EXPECT_EQ(server["capabilities"], json::parse(R"({"tools":{}})"));
    // Only the length of the instructions is pinned, in bytes, so this number has to change with
    // any edit that makes the text longer or shorter.
    EXPECT_EQ(server["instructions"].get<std::string>().size(), 357u);

    const json& listed = seen.steps.at("tools");
    EXPECT_EQ(listed["schemaFaults"], json::array());
    std::vector<std::string> names;
    std::map<std::string, json> by_name;
    for (const auto& tool : listed["tools"]) {
        // The vector keeps the order in which the server lists its tools, and the comparison below
        // depends on it; the map is for looking up single tools.
        names.push_back(tool["name"]);
        by_name[tool["name"]] = tool;
    }
    EXPECT_EQ(
        names,
        (std::vector<std::string>{
            "status",     "players",      "run_command", "logs",          "events",  "kick",
            "ban",        "pardon",       "ban_ip",      "pardon_ip",     "op",      "deop",
            "whitelist",  "list_backups", "backup",      "delete_backup", "restore", "get_config",
            "set_config", "start",        "restart",     "stop"}));
    // The delimiter x is needed because the text itself contains a closing parenthesis followed by
    // a quote, in "(shown to the player)", which would end a plain raw string.
    EXPECT_EQ(
        by_name["kick"],
        json::parse(R"x({"annotations":{"destructiveHint":true,"readOnlyHint":false},)x"
                    R"x("description":"Kick an online player","inputSchema":{"properties":{)x"
                    R"x("name":{"description":"The player's name","type":"string"},)x"
                    R"x("reason":{"description":"Why (shown to the player)","type":"string"}},)x"
                    R"x("required":["name"],"type":"object"},"name":"kick"})x"));
    // A tool without arguments still gives a full object schema, with empty properties and an
    // empty required list.
    EXPECT_EQ(by_name["status"]["inputSchema"],
              json::parse(R"({"properties":{},"required":[],"type":"object"})"));
    EXPECT_EQ(by_name["status"]["annotations"],
              json::parse(R"({"destructiveHint":false,"readOnlyHint":true})"));
    EXPECT_EQ(by_name["restore"]["inputSchema"]["required"], json::parse(R"(["name","confirm"])"));

    EXPECT_EQ(seen.calls[0]["isError"], true);
    EXPECT_EQ(seen.calls[0]["content"],
              json::parse(R"([{"text":"{\n  \"error\": \"kick needs name\"\n}","type":"text"}])"));
    EXPECT_EQ(seen.calls[1]["isError"], true);
    EXPECT_EQ(seen.calls[1]["result"]["error"],
              "no server is running in " + dir.string() + " (the start tool starts it)");
    // The string "true" doesn't count as confirmation, and this refusal comes before the missing
    // server is noticed.
    EXPECT_EQ(seen.calls[2]["result"]["error"], "stop needs confirm: true");
    // An unknown tool is a protocol error, -32602 for invalid parameters, whereas a known tool
    // that refuses gives a result marked isError. Tool names are case-sensitive, so "Kick" is
    // unknown.
    EXPECT_EQ(seen.calls[3]["rpcError"]["code"], -32602);
    EXPECT_NE(seen.calls[3]["rpcError"]["message"].get<std::string>().find("Unknown tool Kick"),
              std::string::npos);
    EXPECT_EQ(seen.steps.at("ping"), true);
}

TEST(McpPeer, every_tool_drives_a_running_server) {
    REQUIRE_AGENT();
    testing::TempDir scratch;
    const auto dir = scratch / "server";
    supervisor::make_server_folder(dir);
    // The folder is called world because that is the world.name the configuration reports further
    // down.
    std::filesystem::create_directories(dir / "world");
    testing::write_file(dir / "world" / "level.dat", "level");
    const std::string alice = "00000000-0000-0000-0000-0000000000a1";
    // The extra braces around Alice make players an array holding one object; with one pair fewer
    // it would be the object itself.
    const json scenario = {
        {"status", {{"players", {{{"name", "Alice"}, {"uuid", alice}}}}, {"max_players", 7}}},
    };
    testing::write_file(scratch / "scenario.json", scenario.dump());
    test_engine::ChildProcess::Options options;
    options.env["VELMORA_TEST_ENGINE_SCENARIO"] = (scratch / "scenario.json").string();
    auto server = test_engine::ChildProcess::start(
        {VELMORA_SERVER_PROGRAM, "--dir", dir.string(), "run"}, options);
    ASSERT_TRUE(server) << server.error();
    std::string started;
    // The agent starts only after the game has printed its Done line, so that its calls don't meet
    // a server that is still starting.
    ASSERT_TRUE(server->read_stdout_until("/INFO]: Done (", &started)) << started;

    // The checks below use positions in this list, so a call that is inserted or moved shifts them
    // all. Two more things depend on the order: delete_backup refers to call 15, the backup,
    // through $name:15, and stop must come last because it ends the server.
    const auto seen = run_agent(dir, scratch.path(), json::parse(R"([
        {"name": "status", "phase": "running"},
        {"name": "players"},
        {"name": "run_command", "arguments": {"command": "say hi"}},
        {"name": "run_command", "arguments": {"command": "/stop"}},
        {"name": "logs", "arguments": {"since": 0}},
        {"name": "events"},
        {"name": "op", "arguments": {"name": "Alice"}},
        {"name": "deop", "arguments": {"name": "Alice"}},
        {"name": "kick", "arguments": {"name": "Alice", "reason": "afk"}},
        {"name": "ban", "arguments": {"name": "Bob", "reason": "grief"}},
        {"name": "pardon", "arguments": {"name": "Bob"}},
        {"name": "ban_ip", "arguments": {"ip": "10.0.0.7"}},
        {"name": "pardon_ip", "arguments": {"ip": "10.0.0.7"}},
        {"name": "whitelist", "arguments": {"action": "add", "name": "Bob"}},
        {"name": "whitelist", "arguments": {"action": "on"}},
        {"name": "backup", "arguments": {"name": "agent"}},
        {"name": "list_backups"},
        {"name": "delete_backup", "arguments": {"name": "$name:15", "confirm": true}},
        {"name": "restore", "arguments": {"name": "no-such-backup", "confirm": true}},
        {"name": "get_config"},
        {"name": "set_config", "arguments": {"changes": {"world.difficulty": "hard"}}},
        {"name": "restart"},
        {"name": "stop", "arguments": {"confirm": true}}
    ])"));
    const auto& calls = seen.calls;
    // Exactly two calls may fail: 3, the /stop sent through run_command, and 18, the restore of a
    // backup that doesn't exist.
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i]["isError"], i == 3 || i == 18) << i << " " << calls[i].dump();

    EXPECT_EQ(calls[0]["result"]["version"], core::build_tag);
    EXPECT_EQ(calls[1]["result"]["online"][0]["name"], "Alice");
    EXPECT_EQ(calls[2]["result"]["output"], json::array({"Ran say hi"}));
    // The game's stop never reached it: every later call found it running.
    EXPECT_EQ(calls[3]["result"]["error"],
              "run_command doesn't run stop: the stop tool ends the server, with confirm: true");
    // Reading from 0 returns the log from its first line, so the next position equals the number
    // of lines received.
    EXPECT_EQ(calls[4]["result"]["next"], calls[4]["result"]["lines"].size());
    // Without types the route gives every kind of event, the game's phases among them.
    bool saw_running = false;
    for (const auto& event : calls[5]["result"]["events"])
        saw_running = saw_running || (event["type"] == "phase" && event["phase"] == "running");
    EXPECT_TRUE(saw_running) << calls[5].dump();
    const char* console_lines[] = {
        "Ran op Alice",           "Ran deop Alice",        "Ran kick Alice afk",
        "Ran ban Bob grief",      "Ran pardon Bob",        "Ran ban-ip 10.0.0.7",
        "Ran pardon-ip 10.0.0.7", "Ran whitelist add Bob", "Ran whitelist on"};
    for (std::size_t i = 0; i < std::size(console_lines); ++i)
        EXPECT_EQ(calls[6 + i]["result"]["output"], json::array({console_lines[i]}));

    const auto backup = calls[15]["result"]["name"].get<std::string>();
    // The given name is only the end of the file name, so later checks use the full name that the
    // backup call returned.
    EXPECT_TRUE(backup.ends_with("-agent.zip")) << backup;
    EXPECT_EQ(calls[16]["result"]["backups"][0]["name"], backup);
    EXPECT_EQ(calls[17]["result"]["name"], backup);
    // The disk is checked as well as the answer, since the tool's reply alone wouldn't show that
    // the file is gone.
    EXPECT_FALSE(std::filesystem::exists(dir / "backups" / backup));
    EXPECT_NE(calls[18]["result"]["error"].get<std::string>().find("no-such-backup"),
              std::string::npos);
    EXPECT_EQ(calls[19]["result"]["config"]["world"]["name"], "world");
    // The difficulty takes effect in the running game and is saved at once; the empty restart list
    // says nothing is waiting for a restart. The file is checked next to see that the change was
    // really written.
    EXPECT_EQ(calls[20]["result"], json::parse(R"({"applied":["world.difficulty"],"restart":[],)"
                                               R"("running":true,"saved":["world.difficulty"]})"));
    EXPECT_NE(testing::read_file(dir / "server.toml").find("difficulty = \"hard\""),
              std::string::npos);
    EXPECT_EQ(calls[21]["result"], json::parse(R"({"ok":true})"));
    EXPECT_EQ(calls[22]["result"], json::parse(R"({"ok":true})"));
    // This waits for the process to end, which it does because of the stop call above, and a
    // requested stop counts as success.
    EXPECT_EQ(server->wait(), 0);
}

// Stops what a test started in the background, also when it failed half-way.
struct StopsServer {
    // The destructor runs the stop command even after the test's own stop call has ended the
    // server, so its result is dropped on purpose.
    std::filesystem::path dir;
    ~StopsServer() {
        (void)testing::run_process({VELMORA_SERVER_PROGRAM, "--dir", dir.string(), "stop"});
    }
};

// The background server must not hold the tool's pipes, or the call would never end.
TEST(McpPeer, the_start_tool_leaves_a_server_running_and_reports_what_start_printed) {
    REQUIRE_AGENT();
    testing::TempDir scratch;
    const auto dir = scratch / "server";
    supervisor::make_server_folder(dir);
    // Declared after scratch and therefore destroyed before it, so the server is told to stop
    // before its folder is removed.
    StopsServer stops{dir};
    // The argument named "ignored" is one the start tool doesn't use, and the call must succeed
    // all the same.
    const auto seen = run_agent(dir, scratch.path(), json::parse(R"([
        {"name": "start", "arguments": {"ignored": true}},
        {"name": "status", "phase": "running"},
        {"name": "stop", "arguments": {"confirm": true}}
    ])"));
    EXPECT_EQ(seen.calls[0]["isError"], false) << seen.calls[0].dump();
    const auto output = seen.calls[0]["result"]["output"].get<std::string>();
    EXPECT_TRUE(output.starts_with("Starting")) << output;
    EXPECT_NE(output.find("\nThe server is running (pid "), std::string::npos) << output;
    EXPECT_EQ(seen.calls[1]["result"]["phase"], "running");
    EXPECT_EQ(seen.calls[2]["result"], json::parse(R"({"ok":true})"));
}

TEST(McpPeer, the_start_tool_reports_a_failed_start_with_its_error_output) {
    REQUIRE_AGENT();
    testing::TempDir scratch;
    const auto dir = scratch / "server";
    // The changed path points below /no/such/game, so there is no game to run and the start has to
    // fail.
    supervisor::make_server_folder(dir, "path = \"", "path = \"/no/such/game");
    const auto seen = run_agent(dir, scratch.path(), json::parse(R"([{"name": "start"}])"));
    EXPECT_EQ(seen.calls[0]["isError"], true);
    const auto output = seen.calls[0]["result"]["output"].get<std::string>();
    // What start printed on its standard output comes first, then its error.
    EXPECT_TRUE(output.starts_with("Starting")) << output;
    // The end of the output is compared through its last line feed, which pins the exit code and
    // the log file that the user is sent to.
    EXPECT_TRUE(output.ends_with("velmora-server: the server stopped (exit code: 1); see " +
                                 (dir / "logs" / "supervisor.log").string() + "\n"))
        << output;
}

}  // namespace
}  // namespace velmora::server::cli
