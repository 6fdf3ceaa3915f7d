// Listing and calling the tools of a caller's table.
#include "velmora/mcp/tool_table.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velmora::mcp {

using nlohmann::json;

// Turns a caller's tools into the JSON behind tools/list and tools/call. Listing walks the span in
// order and builds an object schema from each tool's params. Calling looks a tool up by exact
// name, runs its function and wraps the value as text through tool_text. Nothing is kept between
// calls.
json tools_list(std::span<const Tool> tools) {
    json list = json::array();
    for (const Tool& tool : tools) {
        json properties = json::object();
        json required = json::array();
        for (const ToolParam& param : tool.params) {
            properties[param.name] = {{"description", param.description}, {"type", param.type}};
            // An optional param still appears in properties; with none required, the list is
            // written as [].
            if (param.required) required.push_back(param.name);
        }
        list.push_back({{"annotations",
                         {{"destructiveHint", tool.destructive}, {"readOnlyHint", tool.read_only}}},
                        {"description", tool.description},
                        {"inputSchema",
                         {{"properties", std::move(properties)},
                          {"required", std::move(required)},
                          {"type", "object"}}},
                        {"name", tool.name}});
    }
    return {{"tools", std::move(list)}};
}

std::expected<json, RpcError> tools_call(std::span<const Tool> tools, const json& params) {
    const auto name = params.find("name");
    if (name == params.end() || !name->is_string())
        return std::unexpected(RpcError{invalid_params, "name is required", std::nullopt});
    // get_ref throws for a value that is not a string, so the type check has to come first.
    const auto& wanted = name->get_ref<const std::string&>();
    const auto tool = std::ranges::find(tools, wanted, &Tool::name);
    if (tool == tools.end())
        return std::unexpected(
            RpcError{invalid_params, fmt::format("Unknown tool {}", wanted), std::nullopt});
    const auto arguments = params.find("arguments");
    const ToolResult result = tool->call(arguments == params.end() ? json::object() : *arguments);
    // A tool's own failure is still a result, marked by isError; RpcError is for a bad name.
    return json{{"content", json::array({{{"text", tool_text(result.value)}, {"type", "text"}}})},
                {"isError", result.is_error}};
}

// The replace handler writes U+FFFD for bytes that are not UTF-8, where the default one throws.
std::string tool_text(const json& value) {
    return value.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace velmora::mcp
