// The player's login with the proxy: the name check, the offline profile, or in online mode
// the encryption handshake and the account check. It hands the known player on to admission.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/protocol/connection/connection.hpp"
#include "velmora/protocol/packets/game_profile.hpp"
#include "velmora/protocol/rsa.hpp"
#include "velmora/server/proxy/login_deadline.hpp"

namespace velmora::server::proxy {

struct RsaLoginKey {
    protocol::RsaKeyPair pair;
    std::vector<std::uint8_t> public_der;
};

// What the login works with.
struct LoginSettings {
    const RsaLoginKey* key = nullptr;  // online mode; none: offline profiles
    // The account service's discovery document; empty: VELMORA_API_DISCOVERY or the public one.
    std::string discovery_url;
    std::chrono::milliseconds session_request{15000};  // each request to the account service
};

// What the login hands on once it knows the player.
struct AdmissionRequest {
    protocol::Connection client;
    protocol::GameProfile profile;
    std::string client_ip;
    std::int32_t intent = 2;
    std::shared_ptr<LoginDeadline> deadline;  // still armed: admission ends the login
};

// The player, or none when the login refused them with a Disconnect. Every way but the player
// cancels `deadline`; the connection closes with `client`.
[[nodiscard]] std::expected<std::optional<AdmissionRequest>, core::Error> login_player(
    protocol::Connection client, const LoginSettings& settings, std::string client_ip,
    std::int32_t intent, std::shared_ptr<LoginDeadline> deadline);

// A typed name of 1 to 16 characters in "!".."~"; otherwise the quoted name and
// " is not a player name".
[[nodiscard]] std::expected<void, core::Error> check_player_name(const std::string& name);

}  // namespace velmora::server::proxy
