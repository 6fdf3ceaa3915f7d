// A server's tools as a table: what tools/list describes of each, and the call that carries
// it out. tools/call wraps a tool's result as the protocol's text content.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/mcp/protocol.hpp"

namespace velmora::mcp {

struct ToolParam {
    std::string name;
    std::string type;  // the JSON type: "string", "integer", "boolean" or "object"
    std::string description;
    bool required = false;
};

// What a tool gives back: a JSON value shown to the agent, and whether the call failed.
struct ToolResult {
    nlohmann::json value;
    bool is_error = false;
};

struct Tool {
    std::string name;
    std::string description;
    std::vector<ToolParam> params;
    bool destructive = false;
    bool read_only = false;
    // Takes the call's "arguments" as given ({} when absent), of any JSON type.
    std::function<ToolResult(const nlohmann::json& arguments)> call;
};

// The tools/list result: every tool in table order, with its input schema and hints.
[[nodiscard]] nlohmann::json tools_list(std::span<const Tool> tools);

// A tools/call: -32602 "name is required" or "Unknown tool {}" when the params name no tool
// of the table; otherwise the tool's result as indented JSON text, with its error flag.
[[nodiscard]] std::expected<nlohmann::json, RpcError> tools_call(std::span<const Tool> tools,
                                                                 const nlohmann::json& params);

// A tool result's text: two spaces a level, one member or element a line, ": " after names.
[[nodiscard]] std::string tool_text(const nlohmann::json& value);

}  // namespace velmora::mcp
