// Admission that gives the player a session which can be held while the game is away.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/server/proxy/game_state.hpp"
#include "velmora/server/proxy/player_login.hpp"
#include "velmora/server/proxy/proxy_session.hpp"

namespace velmora::server::proxy {

// Everything admission works with, handed to it by value: the game's side of the login, the
// client's last login steps and the hooks into the proxy's shared records.
struct AdmissionContext {
    platform::SocketAddress game_addr;  // 127.0.0.1 and the game's port
    std::string forwarding_secret;
    std::int32_t compression_threshold = 256;  // negative: none
    std::chrono::milliseconds game_connect{3000};
    std::chrono::milliseconds game_login_read{25000};
    std::chrono::milliseconds client_read{30000};  // once the player is in

    std::function<GameState()> game_state;
    // Whether a player from this address may be held, under the hold caps.
    std::function<bool(const std::string& client_ip)> has_room_to_hold;
    // A new session for the player, already in the proxy's list.
    std::function<std::shared_ptr<ProxySession>(
        protocol::ConnectionWriter client, protocol::Stream client_stream,
        const protocol::GameProfile& profile, const std::string& client_ip, std::int32_t intent,
        bool connecting)>
        open_session;
    std::function<void(std::string_view level, std::string_view message)> log;
};

// Finishes the client's login and relays the player; returns when the player has left.
[[nodiscard]] std::expected<void, core::Error> admit_with_session(const AdmissionContext& context,
                                                                  AdmissionRequest request);

// What the client relay does with one client packet; caller holds client and state.
struct ClientPacketVerdict {
    bool forward = false;
    bool failed = false;  // a write to the client failed: the relay ends
};
[[nodiscard]] ClientPacketVerdict watch_client_packet(ProxySession& session,
                                                      const protocol::RawPacket& packet);

}  // namespace velmora::server::proxy
