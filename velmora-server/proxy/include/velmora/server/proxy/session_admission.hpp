// Admission that gives the player a session which can be held while the game is away.
#pragma once

#include <expected>
#include <string>

#include "velmora/server/proxy/player_proxy.hpp"
#include "velmora/server/proxy/proxy_session.hpp"

namespace velmora::proxy {

[[nodiscard]] std::expected<void, core::Error> admit_with_session(PlayerProxy& proxy,
                                                                  AdmissionRequest request);

// What the client relay does with one client packet; caller holds client and state.
struct ClientPacketVerdict {
    bool forward = false;
    bool failed = false;  // a write to the client failed: the relay ends
};
[[nodiscard]] ClientPacketVerdict watch_client_packet(ProxySession& session,
                                                      const protocol::RawPacket& packet);

}  // namespace velmora::proxy
