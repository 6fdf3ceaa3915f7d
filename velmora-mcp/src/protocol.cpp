// The protocol's answer shapes.
#include "velmora/mcp/protocol.hpp"

#include <utility>

namespace velmora::mcp {

using nlohmann::json;

// The result points into params, so it is valid only while params lives unchanged. A member that
// holds JSON null is still found and gives a non-null pointer.
const json* meta_value(const json& params, std::string_view key) {
    if (!params.is_object()) return nullptr;
    const auto meta = params.find("_meta");
    if (meta == params.end() || !meta->is_object()) return nullptr;
    const auto member = meta->find(key);
    return member == meta->end() ? nullptr : &*member;
}

// Returns a copy; a member of another type counts as absent.
std::optional<std::string> meta_str(const json& params, std::string_view key) {
    const json* value = meta_value(params, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

json error_response(json id, std::int64_t code, std::string message, std::optional<json> data) {
    json error = {{"code", code}, {"message", std::move(message)}};
    // "data" is left out when there is none, but a JSON null given as data is written.
    if (data) error["data"] = std::move(*data);
    return {{"error", std::move(error)}, {"id", std::move(id)}, {"jsonrpc", "2.0"}};
}

json error_response(json id, RpcError error) {
    return error_response(std::move(id), error.code, std::move(error.message),
                          std::move(error.data));
}

json success_response(json id, json result) {
    return {{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

RpcError with_data(RpcError error, json data) {
    error.data = std::move(data);
    return error;
}

json tools_capability() {
    // The explicit object matters: a default json value is null, and this must be written as
    // {"tools":{}}.
    return {{"tools", json::object()}};
}

json server_info(const ServerInfo& info) {
    return {{"name", info.name}, {"version", info.version}};
}

json initialize_result(const ServerInfo& info) {
    // The handshake always names the older version: the newer one is spoken per request.
    return {{"capabilities", tools_capability()},
            {"instructions", info.instructions},
            {"protocolVersion", older_version},
            {"serverInfo", server_info(info)}};
}

// Carries "resultType" and the server's identity itself, because answer_line returns it without
// going through tools_list_result.
json discover_result(const ServerInfo& info) {
    return {{"_meta", {{server_info_key, server_info(info)}}},
            {"cacheScope", "public"},
            {"capabilities", tools_capability()},
            {"instructions", info.instructions},
            {"resultType", "complete"},
            {"supportedVersions", supported_versions},
            {"ttlMs", discover_ttl_ms}};
}

json tools_list_result(const ServerInfo& info, const std::optional<std::string>& version,
                       std::string_view method, json result) {
    // An absent version compares unequal to newest_version, so requests that name none get their
    // result unchanged.
    if (version != newest_version || !result.is_object()) return result;
    result["resultType"] = "complete";
    if (method == "tools/list") {
        result["ttlMs"] = tools_list_ttl_ms;
        result["cacheScope"] = "public";
    }
    // A "_meta" that the tool layer supplied keeps its other members and gains the identity. One
    // that is not an object is left as it is, since indexing it by name could throw.
    if (!result.contains("_meta")) result["_meta"] = json::object();
    json& meta = result["_meta"];
    if (meta.is_object()) meta[server_info_key] = server_info(info);
    return result;
}

}  // namespace velmora::mcp
