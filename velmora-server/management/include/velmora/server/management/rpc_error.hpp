// The error of the management request layer and of every method handler, and the JSON-RPC
// reply objects built from results and errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::server::management {

inline constexpr std::int32_t parse_error = -32700;
inline constexpr std::int32_t invalid_request = -32600;
inline constexpr std::int32_t method_not_found = -32601;
inline constexpr std::int32_t invalid_params = -32602;
inline constexpr std::int32_t internal_error = -32603;

struct RpcError {
    std::int32_t code = internal_error;
    std::optional<std::string> detail;  // sent as "data" unless blank
};

[[nodiscard]] inline RpcError invalid_params_error(std::string detail) {
    return {invalid_params, std::move(detail)};
}

// The standard "message" text of a code.
[[nodiscard]] std::string_view rpc_error_message(std::int32_t code);

[[nodiscard]] nlohmann::json jsonrpc_error_response(const nlohmann::json& id, std::int32_t code,
                                                    const std::optional<std::string>& detail);
[[nodiscard]] nlohmann::json jsonrpc_success_response(const nlohmann::json& id,
                                                      nlohmann::json result);

// The compact text of a value, as reply frames and error details carry it; text that is not
// UTF-8 is replaced rather than refused.
[[nodiscard]] std::string compact_json(const nlohmann::json& value);

}  // namespace velmora::server::management
