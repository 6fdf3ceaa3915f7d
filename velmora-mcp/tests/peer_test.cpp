// The MCP SDK's client (pinned in tests/node) spawns a server built on the library and uses
// it as an agent would: the handshake, listing tools, calling them, and an unknown tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "velmora/testing/process.hpp"

namespace velmora::mcp {
namespace {

using nlohmann::json;

// Runs the Node client script against the test server program and checks what the client saw. The
// script prints one JSON object per line with a step and its value; the test gathers these into a
// map and compares them step by step. It needs node and the installed SDK package.
TEST(McpPeer, TheSdkClientDrivesTheServer) {
    const std::filesystem::path peers = VELMORA_MCP_NODE_PEERS;
    if (!testing::have_program("node") ||
        !std::filesystem::exists(peers / "node_modules/@modelcontextprotocol/sdk")) {
        const std::string why =
            "node and npm ci --prefix " + peers.string() + " give the MCP client";
        // With CI set, a missing client fails the test, so the check can't drop out unnoticed
        // there; elsewhere it is skipped. Both macros return from the test.
        if (std::getenv("CI") != nullptr) FAIL() << why;
        GTEST_SKIP() << why;
    }
    const auto run = testing::run_process(
        {"node", (peers / "mcp_client.mjs").string(), VELMORA_MCP_TEST_SERVER});
    // Stops here if the client failed, showing its output, before any of that output is parsed as
    // JSON.
    ASSERT_EQ(run.exit_code, 0) << run.err << run.out;

    // Looking up a step that was not printed gives a null value, which fails the comparisons
    // below.
    std::map<std::string, json> steps;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const json step = json::parse(line);
        steps[step["step"]] = step["value"];
    }
    EXPECT_EQ(
        steps["server"],
        json::parse(
            R"({"capabilities":{"tools":{}},"info":{"name":"velmora-mcp-test","version":"0.1"},"instructions":"Two tools to try the library with."})"));
    // Compared as JSON values: the order of keys doesn't matter, but the order of the tools and of
    // the required names does.
    EXPECT_EQ(steps["tools"], json::parse(R"({"tools":[
        {"annotations":{"destructiveHint":false,"readOnlyHint":true},"description":"Say a text back",
         "inputSchema":{"properties":{"text":{"description":"What to say","type":"string"}},"required":["text"],"type":"object"},"name":"echo"},
        {"annotations":{"destructiveHint":true,"readOnlyHint":false},"description":"Add two integers",
         "inputSchema":{"properties":{"a":{"description":"The first","type":"integer"},"b":{"description":"The second","type":"integer"}},"required":["a","b"],"type":"object"},"name":"add"}]})"));
    EXPECT_EQ(
        steps["echo"],
        json::parse(
            R"({"content":[{"text":"{\n  \"text\": \"héllo\"\n}","type":"text"}],"isError":false})"));
    EXPECT_EQ(steps["add"],
              json::parse(
                  R"({"content":[{"text":"{\n  \"sum\": 42\n}","type":"text"}],"isError":false})"));
    // A tool that refuses its arguments gives a normal result with isError set, while an unknown
    // tool gives a protocol error with a code.
    EXPECT_EQ(steps["add refused"]["isError"], true);
    EXPECT_EQ(steps["unknown"]["code"], -32602);
    EXPECT_NE(steps["unknown"]["message"].get<std::string>().find("Unknown tool nope"),
              std::string::npos);
    EXPECT_EQ(steps["ping"], true);
}

}  // namespace
}  // namespace velmora::mcp
