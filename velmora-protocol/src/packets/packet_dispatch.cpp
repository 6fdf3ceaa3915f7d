// Unknown packets and what the packet enums share.
#include "velmora/protocol/packets/packet_dispatch.hpp"

#include <fmt/format.h>

namespace velmora::protocol {

// Keeps the id and the untouched body, so write_unknown_packet can reproduce the packet without
// knowing its layout. An empty body is valid.
UnknownPacket read_unknown_packet(std::int32_t id, PacketReader& in) {
    auto rest = in.rest();
    return UnknownPacket{id, std::vector<std::uint8_t>(rest.begin(), rest.end())};
}

void write_unknown_packet(PacketWriter& out, const UnknownPacket& packet) {
    out.write_varint(packet.id);
    out.write_bytes(packet.body);
}

DecodeError packet_too_long(std::int32_t id, PacketDirection direction, std::size_t extra) {
    return DecodeError{
        fmt::format("packet {} ({}) was larger than expected: {} extra bytes", id,
                    direction == PacketDirection::Clientbound ? "Clientbound" : "Serverbound",
                    extra),
        std::nullopt};
}

// Meant to run after the last field has been read. Leftover bytes mean the body did not match the
// expected layout, and the error reports how many there were.
DecodeResult<void> expect_body_end(const PacketReader& in, std::int32_t id,
                                   PacketDirection direction) {
    if (in.at_end()) return {};
    // The extra count is what the reader has not consumed: a 10-byte body with 7 bytes read
    // reports 3.
    return std::unexpected(packet_too_long(id, direction, in.remaining()));
}

}  // namespace velmora::protocol
