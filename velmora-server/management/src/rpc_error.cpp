// JSON-RPC reply objects; nlohmann's objects keep their members in byte order of the keys,
// which is the order the protocol writes them in.
#include "velmora/server/management/rpc_error.hpp"

#include "white_space.hpp"

namespace velmora::server::management {

std::string_view rpc_error_message(std::int32_t code) {
    switch (code) {
        case parse_error:
            return "Parse error";
        case invalid_request:
            return "Invalid Request";
        case method_not_found:
            return "Method not found";
        case invalid_params:
            return "Invalid params";
        default:
            return "Internal error";
    }
}

nlohmann::json jsonrpc_error_response(const nlohmann::json& id, std::int32_t code,
                                      const std::optional<std::string>& detail) {
    nlohmann::json error{{"code", code}, {"message", rpc_error_message(code)}};
    if (detail && !trim_white_space(*detail).empty()) error["data"] = *detail;
    return {{"error", std::move(error)}, {"id", id}, {"jsonrpc", "2.0"}};
}

nlohmann::json jsonrpc_success_response(const nlohmann::json& id, nlohmann::json result) {
    return {{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

std::string compact_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velmora::server::management
