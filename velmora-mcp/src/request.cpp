// One line through the request rules, in their order: blank lines, parsing, the message's
// shape, notifications, initialize and discovery, the protocol version, then dispatch.
#include "velmora/mcp/request.hpp"

#include <fmt/format.h>

#include <utility>

#include "velmora/core/unicode_space.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/mcp/json_line.hpp"

namespace velmora::mcp {

using nlohmann::json;

namespace {

// A line of White_Space only is no message.
bool is_blank(std::string_view line) {
    return core::trim_unicode_white_space(line).empty();
}

// Keeps the order of supported_versions, newest first, for the data of the unsupported version
// error.
json supported_list() {
    json list = json::array();
    for (const std::string_view version : supported_versions) list.push_back(version);
    return list;
}

}  // namespace

// Each check either returns an answer or lets the next one rely on it. Errors found before the id
// is accepted carry a null id; later ones repeat the request's own.
std::optional<json> answer_line(std::string_view line, const ServerInfo& info,
                                const ToolMethod& tools) {
    if (is_blank(line)) return std::nullopt;
    auto parsed = parse_json(line);
    if (!parsed) return error_response(nullptr, parse_error, std::move(parsed.error()));
    const json& message = *parsed;
    // An array of several messages is refused here as well, so one line is at most one request.
    if (!message.is_object() || message.empty())
        return error_response(nullptr, invalid_request, "Invalid Request");

    const auto id_member = message.find("id");
    const bool has_id = id_member != message.end();
    // A null id is refused, unlike a missing one, and so is 1.5.
    if (has_id && !id_member->is_string() && !id_member->is_number_integer())
        return error_response(nullptr, invalid_request, "A request's id is a string or an integer");
    const json id = has_id ? *id_member : json(nullptr);

    const auto jsonrpc = message.find("jsonrpc");
    const auto method_member = message.find("method");
    const auto params_member = message.find("params");
    // The tests for a missing member must come before the reads of its value. Params given as an
    // array are refused, so the code below can count on an object.
    if (jsonrpc == message.end() || *jsonrpc != "2.0" || method_member == message.end() ||
        !method_member->is_string() ||
        (params_member != message.end() && !params_member->is_object()))
        return error_response(id, invalid_request, "Invalid Request");
    // Comes after the shape check, so a malformed message without an id still gets an error. A
    // well-formed one ends here without running its method: a tools/call without an id calls no
    // tool.
    if (!has_id) return std::nullopt;

    const std::string& method = method_member->get_ref<const std::string&>();
    // Static, so that the reference below stays valid when the request has no params.
    static const json no_params = json::object();
    const json& params = params_member == message.end() ? no_params : *params_member;

    // These two are answered before the version check, so a client that names an unsupported
    // version can still ask which ones are supported.
    if (method == "server/discover") return success_response(id, discover_result(info));
    if (method == "initialize") return success_response(id, initialize_result(info));

    // A version that is missing or not a string gives nothing here, and the request is then
    // handled like one for the older version.
    const std::optional<std::string> version = meta_str(params, protocol_version_key);
    if (version && *version != newest_version && *version != older_version)
        return error_response(
            id, with_data({unsupported_version, "Unsupported protocol version", std::nullopt},
                          {{"requested", *version}, {"supported", supported_list()}}));
    const bool newest = version == newest_version;
    // Only presence is checked, so capabilities of any type will do, even null.
    if (newest && meta_value(params, client_capabilities_key) == nullptr)
        return error_response(id, invalid_params,
                              fmt::format("_meta.{} is required", client_capabilities_key));

    std::expected<json, RpcError> result;
    // Under the newest version ping falls through to "Method not found".
    if (method == "ping" && !newest) {
        result = json::object();
    } else if (method == "tools/list" || method == "tools/call") {
        try {
            // The tool layer's own errors come back in result and are answered below. Only
            // nlohmann's exceptions are caught; others leave this function.
            result = tools(method, params);
        } catch (const json::exception& error) {
            // A tool layer that misread a value (nlohmann throws for that) fails this request
            // only; the server goes on with the next line.
            result =
                std::unexpected(RpcError{internal_error, "Internal error", json(error.what())});
        }
    } else {
        result = std::unexpected(
            RpcError{method_not_found, fmt::format("Method not found: {}", method), std::nullopt});
    }
    if (!result) return error_response(id, std::move(result.error()));
    // The version goes along so that a newest version result gets its extra members; the empty
    // ping result stays {}.
    return success_response(id, tools_list_result(info, version, method, std::move(*result)));
}

}  // namespace velmora::mcp
