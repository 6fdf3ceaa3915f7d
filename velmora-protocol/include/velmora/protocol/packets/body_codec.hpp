// The shape every play packet body shares: `read_body(in, packet)` fills a packet from the
// fields after the id and `write_body(out, packet)` appends them again. Each packet type
// names its `packet_id`, so a dispatch by id (and the size check after a typed body) can be
// written once over all of them.
#pragma once

#include <cstdint>

#include "velmora/core/try.hpp"
#include "velmora/protocol/packets/packet_dispatch.hpp"

namespace velmora::protocol {

// A body read on its own, without the size check.
template <class Packet>
[[nodiscard]] DecodeResult<Packet> decode_body(PacketReader& in) {
    Packet packet;
    VELMORA_TRY(read_body(in, packet));
    return packet;
}

// A body that must use every byte the reader holds; extra bytes fail with the size
// message naming the packet's id.
template <class Packet>
[[nodiscard]] DecodeResult<Packet> decode_whole_body(
    PacketReader& in, PacketDirection direction = PacketDirection::Clientbound) {
    VELMORA_TRY_ASSIGN(Packet packet, decode_body<Packet>(in));
    VELMORA_TRY(expect_body_end(in, Packet::packet_id, direction));
    return packet;
}

// The VarInt id, then the body.
template <class Packet>
[[nodiscard]] std::vector<std::uint8_t> encode_packet(const Packet& packet) {
    PacketWriter out;
    out.write_varint(Packet::packet_id);
    write_body(out, packet);
    return std::move(out).into_bytes();
}

}  // namespace velmora::protocol
