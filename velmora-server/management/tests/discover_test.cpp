// The discovery document: a few methods checked member by member, and the whole document
// validated by ajv against the OpenRPC meta-schema.
#include <gtest/gtest.h>

#include <set>

#include "peer_check.hpp"
#include "velmora/server/management/management_schema.hpp"
#include "velmora/server/management/method_table.hpp"
#include "velmora/server/management/rpc_error.hpp"

namespace velmora::server::management {
namespace {

using nlohmann::json;

// Pins the discovery document in three ways: exact text for chosen entries, the rules that turn
// short notation into schemas, and a run of an outside checker in node. The tests share no state,
// since each builds its own document. The lookup here returns a reference into the caller's
// document, so that document must outlive the result. A missing name records a failure without
// stopping the test and returns a static null value, which keeps the reference valid.
const json& method_named(const json& document, std::string_view name) {
    for (const auto& m : document["methods"])
        if (m["name"] == name) return m;
    static const json none;
    ADD_FAILURE() << name << " is not listed";
    return none;
}

TEST(Discover, ListsEveryMethodAndNotificationWithItsSchemas) {
    const json document = build_discover_document();
    // The total guards the entries that are not spelled out below: adding or dropping a method
    // must change this number too.
    EXPECT_EQ(document["methods"].size(), 89U);
    EXPECT_EQ(compact_json(document["info"]),
              R"({"title":"Minecraft Server JSON-RPC","version":"3.1.0"})");
    // The texts are compared whole, so an extra or missing member fails as well. Keys are in
    // alphabetical order, and the notifications have no "result" member.
    const std::vector<std::pair<const char*, const char*>> cases{
        {"minecraft:allowlist",
         R"({"description":"Get the allowlist","name":"minecraft:allowlist","params":[],"result":{"name":"allowlist","schema":{"items":{"$ref":"#/components/schemas/player"},"type":"array"}}})"},
        {"minecraft:notification/server/status",
         R"({"description":"Server status heartbeat, including before the server has spun up","name":"minecraft:notification/server/status","params":[{"name":"status","required":true,"schema":{"$ref":"#/components/schemas/server_state"}}]})"},
        {"minecraft:ip_bans/remove",
         R"({"description":"Remove ip from ban list","name":"minecraft:ip_bans/remove","params":[{"name":"ip","required":true,"schema":{"items":{"type":"string"},"type":"array"}}],"result":{"name":"banlist","schema":{"items":{"$ref":"#/components/schemas/ip_ban"},"type":"array"}}})"},
        {"minecraft:server/save",
         R"({"description":"Save server state","name":"minecraft:server/save","params":[{"name":"flush","required":true,"schema":{"type":"boolean"}}],"result":{"name":"saving","schema":{"type":"boolean"}}})"},
        {"minecraft:notification/world/upgrade_progress",
         R"({"description":"World upgrade progress. Rate limited to 1 notification per second","name":"minecraft:notification/world/upgrade_progress","params":[{"name":"progress","required":true,"schema":{"type":"number"}}]})"},
    };
    for (const auto& [name, text] : cases)
        EXPECT_EQ(compact_json(method_named(document, name)), text);
    const auto& schemas = document["components"]["schemas"];
    EXPECT_EQ(schemas.size(), 14U);
    // A rule's value may be one of two types, so "type" is a list there, while the "type" property
    // is a string limited by an enum.
    EXPECT_EQ(
        compact_json(schemas["typed_game_rule"]),
        R"({"properties":{"key":{"type":"string"},"type":{"enum":["integer","boolean"],"type":"string"},"value":{"type":["boolean","integer"]}},"type":"object"})");
    EXPECT_EQ(
        compact_json(schemas["incoming_ip_ban"]),
        R"({"properties":{"expires":{"type":"string"},"ip":{"type":"string"},"player":{"$ref":"#/components/schemas/player"},"reason":{"type":"string"},"source":{"type":"string"}},"type":"object"})");
}

TEST(Discover, SchemaNotationNestsArraysAndReferences) {
    // Each bracket pair adds one array level and "#" makes a reference, so "[[#player]]" is an
    // array of arrays of player references.
    EXPECT_EQ(
        compact_json(schema_from_notation("[[#player]]")),
        R"({"items":{"items":{"$ref":"#/components/schemas/player"},"type":"array"},"type":"array"})");
    // A lone "[" has no closing partner, so it is taken as a plain type name instead of being
    // refused.
    EXPECT_EQ(compact_json(schema_from_notation("[")), R"({"type":"["})");
    EXPECT_EQ(compact_json(schema_from_notation("")), R"({"type":""})");
}

TEST(Discover, ValidatesAsOpenRpc) {
    VELMORA_REQUIRE_PEER(test::have_node_module("ajv"), "npm ajv (scripts/setup)");
    const auto checked =
        testing::run_process({"node", (test::node_peers() / "discover_check.js").string()},
                             compact_json(build_discover_document()));
    // Stops here when the checker itself fails, with its error output shown, because the checks
    // after this say nothing without a working checker.
    ASSERT_EQ(checked.exit_code, 0) << checked.err;
    EXPECT_EQ(checked.out, "valid\n");
    // The checker itself must catch a broken reference and a method without params.
    json broken = build_discover_document();
    // The two faults sit in different methods, so a single run has to report both of them.
    broken["methods"][0]["result"]["schema"] = {{"$ref", "#/components/schemas/nobody"}};
    broken["methods"][1].erase("params");
    const auto refused = testing::run_process(
        {"node", (test::node_peers() / "discover_check.js").string()}, compact_json(broken));
    EXPECT_NE(refused.out.find("unresolved #/components/schemas/nobody"), std::string::npos)
        << refused.out;
    EXPECT_NE(refused.out.find("params"), std::string::npos) << refused.out;
}

}  // namespace
}  // namespace velmora::server::management
