// The Status state's packets.
#include "velmora/protocol/packets/status.hpp"

#include "overloaded.hpp"
#include "velmora/core/try.hpp"

namespace velmora::protocol {

namespace {

// Decodes and encodes the packets of the status exchange in both directions: a request answered by
// JSON text, and a ping answered by a pong with the same kind of 64-bit value. Each direction has
// a variant type with decode, encode and id. Decode picks the alternative from the packet number,
// and the other two visit it to get that number back. Numbers without a known layout are kept as
// unknown packets, so they can be encoded again.
constexpr std::size_t status_json_max_units = 32767;

// Shared by ping and pong, which have the same body. The time is passed on as a plain number and
// not compared with a clock.
DecodeResult<Ping> read_ping(PacketReader& in) {
    VELMORA_TRY_ASSIGN(std::int64_t time, in.read_i64());
    return Ping{time};
}

}  // namespace

DecodeResult<ServerboundStatusPacket> ServerboundStatusPacket::decode(std::int32_t id,
                                                                      PacketReader& in) {
    using P = ServerboundStatusPacket;
    constexpr auto dir = PacketDirection::Serverbound;
    // The numbers here are repeated in encode and id below, and all three places must change
    // together.
    switch (id) {
        case 0:  // no fields: only the size check
            VELMORA_TRY(expect_body_end(in, id, dir));
            return P{StatusRequest{}};
        case 1:
            return decode_typed<P>(id, in, dir, [](PacketReader& r) -> DecodeResult<PingRequest> {
                VELMORA_TRY_ASSIGN(Ping ping, read_ping(r));
                return PingRequest{ping};
            });
        default:
            // An unfamiliar number is not an error: id and body go into an UnknownPacket.
            return P{read_unknown_packet(id, in)};
    }
}

// The result starts with the packet number and has no length prefix added here. Numbers 0 and 1
// fit one byte, which is also their VarInt form; a number of 128 or more would need write_varint.
std::vector<std::uint8_t> ServerboundStatusPacket::encode() const {
    PacketWriter out;
    std::visit(Overloaded{
                   [&](const StatusRequest&) { out.write_u8(0); },
                   [&](const PingRequest& p) {
                       out.write_u8(1);
                       out.write_i64(p.ping.time);
                   },
                   [&](const UnknownPacket& u) { write_unknown_packet(out, u); },
               },
               value);
    // The writer is given up as an rvalue to hand over its bytes, so it must not be used
    // afterwards.
    return std::move(out).into_bytes();
}

std::int32_t ServerboundStatusPacket::id() const {
    return std::visit(Overloaded{
                          [](const StatusRequest&) { return 0; },
                          [](const PingRequest&) { return 1; },
                          [](const UnknownPacket& u) { return u.id; },
                      },
                      value);
}

// The same numbers mean other packets in this direction, so the caller must know who sent the
// bytes before choosing a decoder.
DecodeResult<ClientboundStatusPacket> ClientboundStatusPacket::decode(std::int32_t id,
                                                                      PacketReader& in) {
    using P = ClientboundStatusPacket;
    constexpr auto dir = PacketDirection::Clientbound;
    switch (id) {
        case 0:
            return decode_typed<P>(
                id, in, dir, [](PacketReader& r) -> DecodeResult<StatusResponse> {
                    // The length limit is checked only on reading, and the text is not parsed as
                    // JSON here.
                    VELMORA_TRY_ASSIGN(std::string json, r.read_string(status_json_max_units));
                    return StatusResponse{std::move(json)};
                });
        case 1:
            return decode_typed<P>(id, in, dir, [](PacketReader& r) -> DecodeResult<PongResponse> {
                VELMORA_TRY_ASSIGN(Ping ping, read_ping(r));
                return PongResponse{ping};
            });
        default:
            return P{read_unknown_packet(id, in)};
    }
}

// Mirrors decode field by field. Overloaded needs a handler for each alternative, so adding a
// packet to the variant fails to compile until it is handled here and in id.
std::vector<std::uint8_t> ClientboundStatusPacket::encode() const {
    PacketWriter out;
    std::visit(Overloaded{
                   [&](const StatusResponse& s) {
                       out.write_u8(0);
                       out.write_string(s.json);
                   },
                   [&](const PongResponse& p) {
                       out.write_u8(1);
                       out.write_i64(p.ping.time);
                   },
                   [&](const UnknownPacket& u) { write_unknown_packet(out, u); },
               },
               value);
    return std::move(out).into_bytes();
}

std::int32_t ClientboundStatusPacket::id() const {
    return std::visit(Overloaded{
                          [](const StatusResponse&) { return 0; },
                          [](const PongResponse&) { return 1; },
                          [](const UnknownPacket& u) { return u.id; },
                      },
                      value);
}

}  // namespace velmora::protocol
