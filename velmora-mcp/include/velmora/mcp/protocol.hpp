// The Model Context Protocol's answers as JSON values: error answers, the results of
// `initialize` and `server/discover`, and the members that the newer protocol version adds
// to a result. Pure functions; nothing is kept between calls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::mcp {

// What a server says about itself, the same for the life of the program.
struct ServerInfo {
    std::string name;
    std::string version;
    std::string instructions;
};

// An error answer still waiting for its request's id.
struct RpcError {
    std::int64_t code = 0;
    std::string message;
    std::optional<nlohmann::json> data;

    friend bool operator==(const RpcError&, const RpcError&) = default;
};

inline constexpr std::string_view newest_version = "2026-07-28";
inline constexpr std::string_view older_version = "2025-06-18";
inline constexpr std::array<std::string_view, 2> supported_versions = {newest_version,
                                                                       older_version};
inline constexpr std::string_view protocol_version_key = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view client_capabilities_key =
    "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view server_info_key = "io.modelcontextprotocol/serverInfo";
inline constexpr std::int64_t tools_list_ttl_ms = 30000;
inline constexpr std::int64_t discover_ttl_ms = 3600000;

// JSON-RPC's codes and the protocol's own.
inline constexpr std::int64_t parse_error = -32700;
inline constexpr std::int64_t invalid_request = -32600;
inline constexpr std::int64_t method_not_found = -32601;
inline constexpr std::int64_t invalid_params = -32602;
inline constexpr std::int64_t internal_error = -32603;
inline constexpr std::int64_t unsupported_version = -32022;

// The member `key` of params' "_meta" object; nothing when any step of the way is missing
// or not an object.
[[nodiscard]] const nlohmann::json* meta_value(const nlohmann::json& params, std::string_view key);
// The same member's text when it is a string.
[[nodiscard]] std::optional<std::string> meta_str(const nlohmann::json& params,
                                                  std::string_view key);

[[nodiscard]] nlohmann::json error_response(nlohmann::json id, std::int64_t code,
                                            std::string message,
                                            std::optional<nlohmann::json> data = std::nullopt);
[[nodiscard]] nlohmann::json error_response(nlohmann::json id, RpcError error);
[[nodiscard]] nlohmann::json success_response(nlohmann::json id, nlohmann::json result);
[[nodiscard]] RpcError with_data(RpcError error, nlohmann::json data);

[[nodiscard]] nlohmann::json tools_capability();
[[nodiscard]] nlohmann::json server_info(const ServerInfo& info);
[[nodiscard]] nlohmann::json initialize_result(const ServerInfo& info);
[[nodiscard]] nlohmann::json discover_result(const ServerInfo& info);
// A method's result finished for the request's protocol version: under the newest version an
// object result gains "resultType", the server's identity in "_meta", and for tools/list its
// cache time and scope; every other result is returned as it is.
[[nodiscard]] nlohmann::json tools_list_result(const ServerInfo& info,
                                               const std::optional<std::string>& version,
                                               std::string_view method, nlohmann::json result);

}  // namespace velmora::mcp
