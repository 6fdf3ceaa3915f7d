// The account check of an online-mode login: the discovery document names the session
// service's verify address, which confirms (or not) that the player joined this server.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

#include "velmora/protocol/packets/game_profile.hpp"

namespace velmora::server::proxy {

struct Unverified {};
struct ServiceDown {
    std::string message;
};
using SessionCheck = std::variant<protocol::GameProfile, Unverified, ServiceDown>;

// The discovery address: `configured` when not empty, else the one profile look-ups use
// (VELMORA_API_DISCOVERY when set, valid and not empty, else the public one).
[[nodiscard]] std::string discovery_address(std::string_view configured);

inline constexpr std::chrono::milliseconds session_request_timeout{15000};

// Each of the two requests may take `timeout`.
[[nodiscard]] SessionCheck verify_session(
    std::string_view discovery_url, std::string_view name, std::string_view server_hash,
    std::chrono::milliseconds timeout = session_request_timeout);

// Letters, digits and "*-._" stay, space is "+", every other byte "%XX".
[[nodiscard]] std::string form_urlencode(std::string_view text);

// The verify address with "username=…&serverId=…" appended after "?" or "&".
[[nodiscard]] std::string verify_request_url(std::string_view verify_url, std::string_view name,
                                             std::string_view server_hash);

// A success body: the profile, or Unverified when "id" or "name" is unusable.
[[nodiscard]] SessionCheck profile_from_session_body(std::string_view body);

}  // namespace velmora::server::proxy
