// The handshake towards the engine.
#include "velmora/server/proxy/game_handshake.hpp"

#include "velmora/platform/udp_socket.hpp"
#include "velmora/protocol/packets/handshake.hpp"

namespace velmora::server::proxy {

// Builds the encoded handshake that opens a connection to the engine. It carries the proxy's own
// protocol number, the engine's address and port, and the intent the caller passes in.
std::vector<std::uint8_t> game_handshake(const platform::SocketAddress& game_addr,
                                         std::int32_t intent) {
    const protocol::ServerboundHandshakePacket packet{protocol::HandshakePacket{
        game_protocol, platform::ip_text(game_addr), game_addr.port(), intent}};
    return packet.encode();
}

}  // namespace velmora::server::proxy
