// What every packet enum shares: the raw `UnknownPacket` for ids the program does not
// interpret, the unsigned table look-up that sends negative ids to it, and the check that a
// typed decode used every byte of its body.
#pragma once

#include <cstdint>
#include <vector>

#include "velmora/core/try.hpp"
#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packet_writer.hpp"

namespace velmora::protocol {

enum class PacketDirection : std::uint8_t { Clientbound, Serverbound };

// A packet kept as received: its id and every byte after it.
struct UnknownPacket {
    std::int32_t id = 0;
    std::vector<std::uint8_t> body;

    friend bool operator==(const UnknownPacket&, const UnknownPacket&) = default;
};

// Whether `id` falls inside a table of `size` ids; negative ids never do.
[[nodiscard]] constexpr bool in_packet_table(std::int32_t id, std::uint32_t size) {
    return static_cast<std::uint32_t>(id) < size;
}

// Takes the rest of the body; never fails.
[[nodiscard]] UnknownPacket read_unknown_packet(std::int32_t id, PacketReader& in);
// The VarInt id, then the body verbatim.
void write_unknown_packet(PacketWriter& out, const UnknownPacket& packet);

// "packet {} (Clientbound) was larger than expected: {} extra bytes" and its Serverbound twin.
[[nodiscard]] DecodeError packet_too_long(std::int32_t id, PacketDirection direction,
                                          std::size_t extra);
// Fails with packet_too_long when the reader has bytes left.
[[nodiscard]] DecodeResult<void> expect_body_end(const PacketReader& in, std::int32_t id,
                                                 PacketDirection direction);

// Runs one typed body decoder and the size check, the shape every enum's decode shares.
template <class Packet, class Read>
[[nodiscard]] DecodeResult<Packet> decode_typed(std::int32_t id, PacketReader& in,
                                                PacketDirection direction, Read read) {
    auto value = read(in);
    if (!value) return std::unexpected(std::move(value).error());
    VELMORA_TRY(expect_body_end(in, id, direction));
    return Packet{std::move(*value)};
}

}  // namespace velmora::protocol
