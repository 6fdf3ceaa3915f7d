// The request layer of the management protocol: classifies one JSON-RPC object (request,
// notification or stray response), resolves its method against the method table, holds back
// most methods until the game runs, turns positional or named params into the one parameter a
// method takes, checks the simple ones, and wraps the handler's outcome into the reply.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/server/management/rpc_error.hpp"
#include "velmora/server/server_state.hpp"

namespace velmora::server::management {

struct ManagementCall {
    ServerState& state;
    std::uint32_t connection;
    nlohmann::json parameter;  // null for a method without parameter
};

using ManagementHandler =
    std::function<std::expected<nlohmann::json, RpcError>(const ManagementCall& call)>;

// The handlers behind the method table's rows, keyed by method path ("allowlist/add"). A row
// without a handler is not found; discovery needs none.
class ManagementMethods {
  public:
    // `path` must name a method row of the table.
    void add(std::string_view path, ManagementHandler handler);
    [[nodiscard]] const ManagementHandler* find(std::string_view path) const;

  private:
    std::map<std::string, ManagementHandler, std::less<>> handlers_;
};

// The reply to send, or none (a notification, a client's response).
[[nodiscard]] std::optional<nlohmann::json> handle_management_request(
    ServerState& state, const ManagementMethods& methods, std::uint32_t connection,
    const nlohmann::json& request);

// `params` is null when the request has no "params" member.
[[nodiscard]] std::expected<nlohmann::json, RpcError> dispatch_management_request(
    ServerState& state, const ManagementMethods& methods, std::uint32_t connection,
    std::string_view method, const nlohmann::json* params);

}  // namespace velmora::server::management
