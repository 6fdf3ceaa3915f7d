// The first packet of every connection: protocol version, dialled address and intent. The
// proxy decodes it from clients with `decode_handshake` and encodes its own towards the game.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "velmora/protocol/packets/packet_dispatch.hpp"

namespace velmora::protocol {

struct HandshakePacket {
    std::int32_t protocol_version = 0;
    std::string host;
    std::uint16_t port = 0;
    std::int32_t intent = 0;  // 1 status, 2 login, 3 transfer; judged by the caller

    friend bool operator==(const HandshakePacket&, const HandshakePacket&) = default;
};

// Only id 0 is a handshake; anything else fails, as a first packet must be one.
[[nodiscard]] DecodeResult<HandshakePacket> decode_handshake(std::int32_t id,
                                                             std::span<const std::uint8_t> body,
                                                             std::size_t max_host_units);

// Serverbound, Handshake state; encode only.
struct ServerboundHandshakePacket {
    using Unknown = UnknownPacket;  // ids without a typed variant
    using Variant = std::variant<HandshakePacket, UnknownPacket>;
    Variant value;

    [[nodiscard]] std::vector<std::uint8_t> encode() const;
    [[nodiscard]] std::int32_t id() const;

    friend bool operator==(const ServerboundHandshakePacket&,
                           const ServerboundHandshakePacket&) = default;
};

}  // namespace velmora::protocol
