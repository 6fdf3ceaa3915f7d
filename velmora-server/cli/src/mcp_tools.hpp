// The MCP server's tools: the table that tools/list describes, and how each call but `start`
// becomes one request to the running server's control API. Pure: nothing here talks to the
// server.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::server::cli {

struct McpParamSpec {
    std::string_view name;
    std::string_view type;  // "string", "integer", "boolean" or "object"
    std::string_view description;
    bool required = false;
};

struct McpToolSpec {
    std::string_view name;
    std::string_view description;
    std::span<const McpParamSpec> params;
    bool destructive = false;
    bool read_only = false;
};

// Every tool, in the order tools/list gives them.
[[nodiscard]] std::span<const McpToolSpec> mcp_tool_table();

// One control-API request: the method, the path with its query, and the JSON body if any.
struct McpToolRequest {
    std::string method;
    std::string path;
    std::optional<nlohmann::json> body;

    friend bool operator==(const McpToolRequest&, const McpToolRequest&) = default;
};

// The request a tool call makes, or the refusal shown to the agent (the server is then not
// asked). Not for `start`, which runs a program instead.
[[nodiscard]] std::expected<McpToolRequest, std::string> mcp_tool_request(
    std::string_view tool, const nlohmann::json& arguments);

// True when a character is not an ASCII letter or digit, "-", "_" or ".".
[[nodiscard]] bool has_unsafe_name_char(std::string_view text);

// The member's text when arguments is an object and the member a string.
[[nodiscard]] std::optional<std::string> string_argument(const nlohmann::json& arguments,
                                                         std::string_view key);

// The object's members that are not null; {} for anything but an object.
[[nodiscard]] nlohmann::json without_nulls(nlohmann::json value);

}  // namespace velmora::server::cli
