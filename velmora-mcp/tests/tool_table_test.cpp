// Listing and calling a caller's tool table.
#include <gtest/gtest.h>

#include <vector>

#include "velmora/mcp/json_line.hpp"
#include "velmora/mcp/tool_table.hpp"

namespace velmora::mcp {
namespace {

using nlohmann::json;

// Builds a table of two tools that record the arguments they get, then checks the listing, the
// calls and the refusals made from it. Both functions append to the caller's vector, so it shows
// which calls got through and in what order. They hold it by reference, so it must outlive the
// table, and each test declares it first.
std::vector<Tool> table(std::vector<json>& seen) {
    // kick leaves read_only unset and the listing expects false for it, so the default is checked
    // as well.
    return {{.name = "kick",
             .description = "Kick an online player",
             .params = {{"name", "string", "The player's name", true},
                        {"reason", "string", "Why (shown to the player)", false}},
             .destructive = true,
             .call =
                 [&seen](const json& arguments) {
                     seen.push_back(arguments);
                     return ToolResult{
                         {{"b", json::array()}, {"a", {{"x", 1}}}, {"c", json::object()}}, false};
                 }},
            {.name = "status",
             .description = "How it does",
             .params = {},
             .destructive = false,
             .read_only = true,
             .call = [&seen](const json& arguments) {
                 seen.push_back(arguments);
                 return ToolResult{{{"error", "no server"}}, true};
             }}};
}

TEST(ToolTable, ListsEachToolWithItsSchemaAndHints) {
    std::vector<json> seen;
    const auto tools = table(seen);
    // The first raw string needs its own delimiter: the description ends in a bracket followed by
    // a quote, which would close a plain one early.
    EXPECT_EQ(
        write_json(tools_list(tools)),
        R"j({"tools":[{"annotations":{"destructiveHint":true,"readOnlyHint":false},"description":"Kick an online player","inputSchema":{"properties":{"name":{"description":"The player's name","type":"string"},"reason":{"description":"Why (shown to the player)","type":"string"}},"required":["name"],"type":"object"},"name":"kick"},)j"
        R"({"annotations":{"destructiveHint":false,"readOnlyHint":true},"description":"How it does","inputSchema":{"properties":{},"required":[],"type":"object"},"name":"status"}]})");
}

TEST(ToolTable, ACallGivesTheToolsArgumentsAndWrapsItsResultAsText) {
    std::vector<json> seen;
    const auto tools = table(seen);
    // The tool builds its keys as b, a, c, but the text has them sorted, indented by two spaces,
    // with empty values as [] and {}.
    const auto kicked = tools_call(tools, {{"name", "kick"}, {"arguments", {{"name", "Steve"}}}});
    ASSERT_TRUE(kicked);
    EXPECT_EQ(
        write_json(*kicked),
        R"({"content":[{"text":"{\n  \"a\": {\n    \"x\": 1\n  },\n  \"b\": [],\n  \"c\": {}\n}","type":"text"}],"isError":false})");
    // The tool reports an error, yet the call itself succeeds and the failure appears only as
    // isError.
    const auto failed = tools_call(tools, {{"name", "status"}});
    ASSERT_TRUE(failed);
    EXPECT_EQ(
        write_json(*failed),
        R"({"content":[{"text":"{\n  \"error\": \"no server\"\n}","type":"text"}],"isError":true})");
    // Arguments go over as given, of any type; absent ones as {}.
    (void)tools_call(tools, {{"name", "kick"}, {"arguments", "text"}});
    // The three calls in order, across both tools: an object, the {} put in for absent arguments,
    // and a bare text.
    EXPECT_EQ(seen, (std::vector<json>{{{"name", "Steve"}}, json::object(), "text"}));
}

TEST(ToolTable, OnlyANamedToolOfTheTableIsCalled) {
    std::vector<json> seen;
    const auto tools = table(seen);
    // Names match by exact case, so Kick is unknown. An empty name is still a string, so it passes
    // the first check and fails the lookup, leaving a message that ends in a space.
    const struct {
        json params;
        RpcError error;
    } cases[] = {
        {json::object(), {-32602, "name is required", std::nullopt}},
        {{{"name", 3}}, {-32602, "name is required", std::nullopt}},
        {{{"name", "Kick"}}, {-32602, "Unknown tool Kick", std::nullopt}},
        {{{"name", ""}}, {-32602, "Unknown tool ", std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(tools_call(tools, c.params).error(), c.error) << c.params;
    // No tool function ran for any refused call.
    EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace velmora::mcp
