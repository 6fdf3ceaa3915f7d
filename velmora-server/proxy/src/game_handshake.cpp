// The handshake towards the engine.
#include "velmora/server/proxy/game_handshake.hpp"

#include "velmora/protocol/packets/handshake.hpp"
#include "velmora/server/proxy/player_proxy.hpp"

namespace velmora::proxy {

std::string address_ip_text(const platform::SocketAddress& address) {
    std::string text = address.to_string();
    if (address.is_ipv6()) {
        const auto close = text.rfind(']');
        return close == std::string::npos ? text : text.substr(1, close - 1);
    }
    const auto colon = text.rfind(':');
    return colon == std::string::npos ? text : text.substr(0, colon);
}

std::vector<std::uint8_t> game_handshake(const platform::SocketAddress& game_addr,
                                         std::int32_t intent) {
    const protocol::ServerboundHandshakePacket packet{protocol::HandshakePacket{
        game_protocol, address_ip_text(game_addr), game_addr.port(), intent}};
    return packet.encode();
}

}  // namespace velmora::proxy
