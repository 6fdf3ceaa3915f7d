// JSON-RPC classification, method resolution, the phase gate and parameter extraction.
#include "velmora/server/management/request_dispatch.hpp"

#include <array>
#include <cassert>
#include <limits>

#include <fmt/format.h>

#include "velmora/core/try.hpp"
#include "velmora/server/management/management_schema.hpp"
#include "velmora/server/management/method_table.hpp"
#include "velmora/server/management/value_codecs.hpp"

namespace velmora::server::management {
namespace {

// Turns one parsed JSON-RPC message into a reply, or into nothing when none is due.
// handle_management_request sorts the message by the members it has; dispatch_management_request
// then checks the method name, finds its table row and handler, applies the phase gate, extracts
// and checks the parameter and calls the handler. The order of these checks decides which error a
// client sees when several apply. Errors travel as RpcError and become reply objects only in the
// outer function.
constexpr std::string_view settings = "serversettings/";

bool in(std::string_view name, std::initializer_list<std::string_view> names) {
    for (const auto n : names)
        if (n == name) return true;
    return false;
}

// Upper-case letters are refused, not folded. The caller allows '/' in addition, but only in the
// path.
bool namespace_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

// The dispatcher's own checks of simple parameters; the value handed on is the checked one
// (a permission level already held to 0..4).
std::expected<nlohmann::json, RpcError> check_parameter(std::string_view path,
                                                        nlohmann::json value) {
    if (path == "server/save") {
        if (!value.is_boolean()) return std::unexpected(not_a_boolean_error());
        return value;
    }
    // Parameters of the other methods pass through unchecked, so their handlers must validate
    // them.
    if (!path.starts_with(settings) || !path.ends_with("/set")) return value;
    // The 4 is the length of "/set". For "serversettings/motd/set", 23 characters less 15 and 4
    // leaves 4, which gives "motd".
    const auto name = path.substr(settings.size(), path.size() - settings.size() - 4);
    if (in(name,
           {"autosave", "allow_flight", "use_allowlist", "enforce_allowlist", "force_game_mode",
            "accept_transfers", "hide_online_players", "status_replies"})) {
        if (!value.is_boolean())
            return std::unexpected(detail_with_value("Not a boolean: ", value));
        return value;
    }
    if (in(name, {"motd", "game_mode", "difficulty"})) {
        if (!value.is_string()) return std::unexpected(not_a_string_error());
        return value;
    }
    if (name == "max_players") {
        // The count must fit a signed 64-bit number. The parser stores non-negative whole numbers
        // as unsigned, so 9223372036854775808 arrives intact and is refused here instead of
        // turning negative in a later conversion. -1 fails in the other branch, and so does 2.0,
        // which is not an integer type.
        const bool fits =
            value.is_number_unsigned()
                ? value.get<std::uint64_t>() <=
                      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                : value.is_number_integer() && value.get<std::int64_t>() >= 0;
        if (!fits) return std::unexpected(detail_with_value("Not a number: ", value));
        return value;
    }
    if (name == "operator_user_permission_level") {
        VELMORA_TRY_ASSIGN(auto level, parse_permission_level(value));
        return level;
    }
    // pause_when_empty_seconds, the distances, the idle time-out, the radius, the range and the
    // heartbeat interval: whole numbers of 32 bits.
    VELMORA_TRY_ASSIGN(auto number, parse_int_param(value));
    return number;
}

// Takes the parameter by position or by name. With the name "value", both [5] and
// {"value":5,"x":1} give 5: other members of an object are ignored, while an array must hold
// exactly one element.
std::expected<nlohmann::json, RpcError> single_parameter(std::string_view name,
                                                         const nlohmann::json* params) {
    if (params == nullptr || !(params->is_array() || params->is_object()))
        return std::unexpected(invalid_params_error("Expected params as array or named"));
    if (params->is_array()) {
        if (params->size() != 1)
            return std::unexpected(
                invalid_params_error("Expected exactly one element in the params array"));
        return (*params)[0];
    }
    const auto it = params->find(name);
    if (it == params->end())
        return std::unexpected(invalid_params_error(
            fmt::format("Params passed by-name, but expected param [{}] does not exist", name)));
    return *it;
}

// An empty object or an explicit null is refused; only absent params or an empty array pass.
std::expected<void, RpcError> no_parameter(const nlohmann::json* params) {
    if (params == nullptr || (params->is_array() && params->empty())) return {};
    return std::unexpected(invalid_params_error("Expected no params, or an empty array"));
}

}  // namespace

void ManagementMethods::add(std::string_view path, ManagementHandler handler) {
    // Dispatch looks for the table row first, so a handler without a row could not be reached. The
    // assert shows that at registration in debug builds.
    assert(find_management_method(path) != nullptr);
    // A second handler for the same path replaces the first.
    handlers_.insert_or_assign(std::string(path), std::move(handler));
}

// The pointer leads into the table itself and not to a copy; nullptr means no handler is
// registered.
const ManagementHandler* ManagementMethods::find(std::string_view path) const {
    const auto it = handlers_.find(path);
    return it == handlers_.end() ? nullptr : &it->second;
}

std::expected<nlohmann::json, RpcError> dispatch_management_request(
    ServerState& state, const ManagementMethods& methods, std::uint32_t connection,
    std::string_view method, const nlohmann::json* params) {
    // Without a colon the namespace is "minecraft", so "players" and "minecraft:players" are the
    // same method. Only the first colon splits: in "a:b:c" the path is "b:c", which then fails the
    // character check.
    const auto colon = method.find(':');
    const std::string_view space =
        colon == std::string_view::npos ? "minecraft" : method.substr(0, colon);
    const std::string_view path =
        colon == std::string_view::npos ? method : method.substr(colon + 1);
    for (const char c : space)
        if (!namespace_char(c))
            return std::unexpected(
                RpcError{invalid_request, fmt::format("Failed to parse method value: {}", method)});
    for (const char c : path)
        if (!namespace_char(c) && c != '/')
            return std::unexpected(
                RpcError{invalid_request, fmt::format("Failed to parse method value: {}", method)});

    // Answered ahead of the table and the phase gate, so clients can discover the methods while
    // the server is still starting.
    if (space == "minecraft" && path == "rpc.discover") {
        VELMORA_TRY(no_parameter(params));
        return build_discover_document();
    }
    // Both lookups must succeed: a listed method without a handler is reported as not found, like
    // an unknown name.
    const ManagementMethodSpec* row = space == "minecraft" ? find_management_method(path) : nullptr;
    const ManagementHandler* handler = row ? methods.find(path) : nullptr;
    if (handler == nullptr)
        return std::unexpected(
            RpcError{method_not_found, fmt::format("Method not found: {}", method)});
    // Placed after the lookup, so an unknown name is "not found" in any phase, and before the
    // parameter checks, so bad params do not hide the phase error.
    if (path != "server/status" && state.phase() != Phase::running)
        return std::unexpected(RpcError{
            invalid_request,
            fmt::format("Method cannot be dispatched pre server initialization: {}", method)});

    // Handlers of methods without a parameter see JSON null.
    nlohmann::json parameter = nullptr;
    if (row->parameter_name) {
        VELMORA_TRY_ASSIGN(auto given, single_parameter(*row->parameter_name, params));
        VELMORA_TRY_ASSIGN(parameter, check_parameter(path, std::move(given)));
    } else {
        VELMORA_TRY(no_parameter(params));
    }
    return (*handler)(ManagementCall{state, connection, std::move(parameter)});
}

std::optional<nlohmann::json> handle_management_request(ServerState& state,
                                                        const ManagementMethods& methods,
                                                        std::uint32_t connection,
                                                        const nlohmann::json& request) {
    const auto member = [&](const char* key) -> const nlohmann::json* {
        // find on anything but an object returns end(), so a bare number or string has no members
        // and ends as Invalid Request with a null id.
        const auto it = request.find(key);
        return it == request.end() ? nullptr : &*it;
    };
    const nlohmann::json* id = member("id");
    const nlohmann::json* method_value = member("method");
    const nlohmann::json* result = member("result");
    const nlohmann::json* error = member("error");
    // An "error" that is null, a string or a number counts as absent.
    const bool has_error_object = error != nullptr && error->is_object();
    const nlohmann::json reply_id = id ? *id : nlohmann::json(nullptr);

    std::optional<std::string> method;
    // A null method counts as absent, and other scalars become their JSON text: 5 is looked up as
    // "5" and, unless listed, reported as not found. An array or object is answered at once, with
    // a null id even if the message had one.
    if (method_value != nullptr) {
        if (method_value->is_string())
            method = method_value->get<std::string>();
        else if (method_value->is_array() || method_value->is_object())
            return jsonrpc_error_response(
                nullptr, internal_error,
                "Unknown error handling request - check server logs for stack trace");
        else if (!method_value->is_null())
            method = compact_json(*method_value);
    }
    // Without a method this may be a client's reply, which must not be answered.
    // {"id":1,"result":true} is dropped, as is an error object without a result; {"id":1} gets
    // Invalid Request.
    if (!method) {
        if (result != nullptr && id != nullptr && !has_error_object) return std::nullopt;
        if (result == nullptr && has_error_object) return std::nullopt;
        return jsonrpc_error_response(reply_id, invalid_request, std::nullopt);
    }
    // A method together with a result or an error object is neither a request nor a reply.
    if (result != nullptr || has_error_object)
        return jsonrpc_error_response(reply_id, invalid_request, std::nullopt);
    // An id of such a type cannot be echoed, so the reply carries null. This is tested before
    // dispatch, so the method does not run.
    if (id != nullptr && (id->is_boolean() || id->is_array() || id->is_object()))
        return jsonrpc_error_response(
            nullptr, invalid_request,
            "Invalid request id - only String, Number and NULL supported");

    const nlohmann::json* params = member("params");
    auto outcome = dispatch_management_request(state, methods, connection, *method, params);
    // The handler has already run; for a message without an id its outcome is dropped, errors
    // included. An explicit "id": null is different: the pointer is set and a reply with a null id
    // goes out.
    if (id == nullptr) return std::nullopt;
    if (!outcome) return jsonrpc_error_response(*id, outcome.error().code, outcome.error().detail);
    return jsonrpc_success_response(*id, std::move(*outcome));
}

}  // namespace velmora::server::management
