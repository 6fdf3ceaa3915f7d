// The handshake packet.
#include "velmora/protocol/packets/handshake.hpp"

#include <fmt/format.h>

#include "velmora/core/try.hpp"

namespace velmora::protocol {

namespace {

void write_handshake_fields(PacketWriter& out, const HandshakePacket& h) {
    out.write_varint(h.protocol_version);
    out.write_string(h.host);
    out.write_u16(h.port);
    out.write_varint(h.intent);
}

}  // namespace

DecodeResult<HandshakePacket> decode_handshake(std::int32_t id, std::span<const std::uint8_t> body,
                                               std::size_t max_host_units) {
    // Id 0 is the one packet accepted here, so any other id is an error and is not kept as an
    // UnknownPacket.
    if (id != 0)
        return std::unexpected(
            DecodeError{fmt::format("expected a handshake, got packet {}", id), std::nullopt});
    PacketReader in(body);
    HandshakePacket h;
    VELMORA_TRY_ASSIGN(h.protocol_version, in.read_varint());
    VELMORA_TRY_ASSIGN(h.host, in.read_string(max_host_units));
    // The port is a fixed two-byte field between two variable-length ones, so the read order must
    // match write_handshake_fields exactly.
    VELMORA_TRY_ASSIGN(h.port, in.read_u16_raw());
    VELMORA_TRY_ASSIGN(h.intent, in.read_varint());
    // Bytes left after the intent make the whole handshake fail.
    VELMORA_TRY(expect_body_end(in, 0, PacketDirection::Serverbound));
    return h;
}

// A typed handshake gets its id 0 written here, while write_unknown_packet writes the stored id
// itself. Writing an id before the branch would put two ids in front of an unknown packet.
std::vector<std::uint8_t> ServerboundHandshakePacket::encode() const {
    PacketWriter out;
    if (const auto* h = std::get_if<HandshakePacket>(&value)) {
        out.write_varint(0);
        write_handshake_fields(out, *h);
    } else {
        write_unknown_packet(out, std::get<UnknownPacket>(value));
    }
    return std::move(out).into_bytes();
}

std::int32_t ServerboundHandshakePacket::id() const {
    const auto* unknown = std::get_if<UnknownPacket>(&value);
    return unknown ? unknown->id : 0;
}

}  // namespace velmora::protocol
