// The player's login with the proxy: the name check, the offline profile, or in online mode
// the encryption handshake and the account check; then admission.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "velmora/core/error.hpp"
#include "velmora/protocol/connection/connection.hpp"
#include "velmora/server/proxy/player_proxy.hpp"

namespace velmora::proxy {

// Success also covers a login refused with a Disconnect.
[[nodiscard]] std::expected<void, core::Error> login_player(
    protocol::Connection client, PlayerProxy& proxy, const std::string& client_ip,
    std::int32_t intent, std::shared_ptr<LoginDeadline> deadline);

// A typed name of 1 to 16 characters in "!".."~"; otherwise the quoted name and
// " is not a player name".
[[nodiscard]] std::expected<void, core::Error> check_player_name(const std::string& name);

}  // namespace velmora::proxy
