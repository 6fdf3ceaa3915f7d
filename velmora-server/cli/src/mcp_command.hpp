// `velmora-server mcp`: an MCP server on standard input and output whose tools drive the
// server running in the folder through its control API, looked up afresh for every call.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/core/error.hpp"
#include "velmora/mcp/protocol.hpp"

namespace velmora::server::cli {

// The name, build tag and instructions the server gives the agent.
[[nodiscard]] mcp::ServerInfo mcp_server_info();

// Answers "tools/list" and "tools/call" for the server folder `dir`.
[[nodiscard]] std::expected<nlohmann::json, mcp::RpcError> mcp_tools_method(
    const std::filesystem::path& dir, std::string_view method, const nlohmann::json& params);

// Serves standard input until it ends; fails when an answer can't be written.
[[nodiscard]] std::expected<int, core::Error> mcp_command(const std::filesystem::path& dir,
                                                          std::span<const std::string> args);

}  // namespace velmora::server::cli
