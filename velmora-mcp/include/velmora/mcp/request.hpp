// The request rules every MCP server of the system applies to one incoming line: framing,
// validation, notifications, the per-request protocol version, `ping` and unknown methods.
// What tools/list and tools/call do is the caller's.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/mcp/protocol.hpp"

namespace velmora::mcp {

// Answers "tools/list" and "tools/call" (the method name) with their params.
using ToolMethod = std::function<std::expected<nlohmann::json, RpcError>(
    std::string_view method, const nlohmann::json& params)>;

// The answer to one line (without its line end) as a JSON value, or nothing for a blank line
// and a notification.
[[nodiscard]] std::optional<nlohmann::json> answer_line(std::string_view line,
                                                        const ServerInfo& info,
                                                        const ToolMethod& tools);

}  // namespace velmora::mcp
