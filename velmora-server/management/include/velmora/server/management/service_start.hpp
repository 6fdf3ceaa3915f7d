// Bringing the management service up for one `run`: derive server.properties, read the
// management keys, make the secret and the keystore on first use (stored in server.toml so
// later starts reuse them), bind, and start the heartbeat, notification and listener threads.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "velmora/platform/socket.hpp"
#include "velmora/server/server_state.hpp"

namespace velmora::server::management {

struct ManagementRunning {
    platform::SocketAddress address;  // the bound one, with the real port
};
struct ManagementOff {};
struct ManagementFailed {
    std::string message;
};
using ManagementStart = std::variant<ManagementRunning, ManagementOff, ManagementFailed>;

[[nodiscard]] ManagementStart start_management(const std::shared_ptr<ServerState>& state);

}  // namespace velmora::server::management
