// The discovery document. Objects are nlohmann's sorted maps, so every member is written in
// byte order of its key as the protocol wants.
#include "velmora/server/management/management_schema.hpp"

#include <string>

#include "velmora/server/management/method_table.hpp"

namespace velmora::server::management {
namespace {

nlohmann::json type_schema(std::string_view type) {
    return {{"type", type}};
}

nlohmann::json object_schema(nlohmann::json properties) {
    return {{"properties", std::move(properties)}, {"type", "object"}};
}

// The type is fixed to string, so this suits only enums whose values are text.
nlohmann::json enum_schema(std::initializer_list<std::string_view> values) {
    auto list = nlohmann::json::array();
    for (const auto v : values) list.push_back(v);
    return {{"enum", std::move(list)}, {"type", "string"}};
}

nlohmann::json array_of(nlohmann::json items) {
    return {{"items", std::move(items)}, {"type", "array"}};
}

// "type" holds an array here, which in JSON Schema means that either of the two types is accepted.
nlohmann::json game_rule_value() {
    return {{"type", nlohmann::json::array({"boolean", "integer"})}};
}

}  // namespace

nlohmann::json string_schema() {
    return type_schema("string");
}

// Turns the short notation of the method table into a schema, calling itself for nested lists.
// "#player" gives a $ref to that component, "string" gives a plain type, and "[#player]" loses its
// brackets, goes round again as "#player" and comes back as an array of that reference.
nlohmann::json schema_from_notation(std::string_view text) {
    if (!text.empty() && text.front() == '#')
        return {{"$ref", "#/components/schemas/" + std::string(text.substr(1))}};
    // The size test keeps a lone "[" from matching as both front and back, which would make size -
    // 2 wrap around. Such text ends up as a plain type name.
    if (text.size() > 1 && text.front() == '[' && text.back() == ']')
        return array_of(schema_from_notation(text.substr(1, text.size() - 2)));
    return type_schema(text);
}

// Builds the members common to both kinds of ban and adds the one that says who or what is banned:
// "ip" with a string or "player" with a reference. A key equal to one of the common names would
// replace that member.
nlohmann::json ban_schema_properties(std::string_view key, nlohmann::json fragment) {
    nlohmann::json properties{
        {"expires", string_schema()}, {"reason", string_schema()}, {"source", string_schema()}};
    properties[std::string(key)] = std::move(fragment);
    return properties;
}

// The keys here are the targets of the "#name" notation, both in this function and in the method
// table. Renaming one means changing each reference to it as well, since nothing here checks that
// a $ref resolves.
nlohmann::json component_schemas() {
    const auto ref = [](std::string_view name) {
        return schema_from_notation("#" + std::string(name));
    };
    // An incoming address ban may name a player as well as an address, so it gets one member more
    // than "ip_ban": ip, expires, reason, source and player.
    auto incoming = ban_schema_properties("ip", string_schema());
    incoming["player"] = ref("player");
    return {
        {"difficulty", enum_schema({"peaceful", "easy", "normal", "hard"})},
        {"game_type", enum_schema({"survival", "creative", "adventure", "spectator"})},
        {"incoming_ip_ban", object_schema(std::move(incoming))},
        {"ip_ban", object_schema(ban_schema_properties("ip", string_schema()))},
        {"kick_player", object_schema({{"message", ref("message")}, {"player", ref("player")}})},
        {"message", object_schema({{"literal", string_schema()},
                                   {"translatable", string_schema()},
                                   {"translatableParams", array_of(string_schema())}})},
        {"operator", object_schema({{"bypassesPlayerLimit", type_schema("boolean")},
                                    {"permissionLevel", type_schema("integer")},
                                    {"player", ref("player")}})},
        {"player", object_schema({{"id", string_schema()}, {"name", string_schema()}})},
        {"server_state", object_schema({{"players", array_of(ref("player"))},
                                        {"started", type_schema("boolean")},
                                        {"version", ref("version")}})},
        {"system_message", object_schema({{"message", ref("message")},
                                          {"overlay", type_schema("boolean")},
                                          {"receivingPlayers", array_of(ref("player"))}})},
        {"typed_game_rule",
         object_schema(
             {{"key", string_schema()},
              {"type",
               {{"enum", nlohmann::json::array({"integer", "boolean"})}, {"type", "string"}}},
              {"value", game_rule_value()}})},
        {"untyped_game_rule",
         object_schema({{"key", string_schema()}, {"value", game_rule_value()}})},
        {"user_ban", object_schema(ban_schema_properties("player", ref("player")))},
        {"version",
         object_schema({{"name", string_schema()}, {"protocol", type_schema("integer")}})},
    };
}

// Builds the whole document anew from the method table on each call. The methods form an array, so
// they keep the order of the table.
nlohmann::json build_discover_document() {
    auto methods = nlohmann::json::array();
    // Counts by index because the position of a row decides below whether it has a result.
    for (std::size_t i = 0; i < MANAGEMENT_METHODS.size(); ++i) {
        const auto& row = MANAGEMENT_METHODS[i];
        // "params" starts as an empty array, so a method without a parameter still has the member.
        // A row holds at most one parameter, and it is always marked as required.
        nlohmann::json method{{"description", row.description.value_or("")},
                              {"name", "minecraft:" + std::string(row.method.value_or(""))},
                              {"params", nlohmann::json::array()}};
        if (row.parameter_name)
            method["params"].push_back(
                {{"name", *row.parameter_name},
                 {"required", true},
                 {"schema", schema_from_notation(row.parameter_schema.value_or(""))}});
        // Only the first management_method_count rows get a "result". The rows after them are
        // written without that member, so a row added to the table must go on the correct side of
        // this limit.
        if (i < management_method_count)
            method["result"] = {{"name", row.result_name.value_or("")},
                                {"schema", schema_from_notation(row.result_schema.value_or(""))}};
        methods.push_back(std::move(method));
    }
    // The schemas sit under components/schemas because the $ref paths made by schema_from_notation
    // point there.
    return {{"components", {{"schemas", component_schemas()}}},
            {"info", {{"title", "Minecraft Server JSON-RPC"}, {"version", "3.1.0"}}},
            {"methods", std::move(methods)},
            {"openrpc", "1.3.2"}};
}

}  // namespace velmora::server::management
