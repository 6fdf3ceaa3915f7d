// Clientbound play packets with short fixed bodies: markers, one number, a number and a
// flag, a list of UUIDs.
#pragma once

#include <cstdint>
#include <vector>

#include "velmora/protocol/packets/body_codec.hpp"
#include "velmora/protocol/packets/common_fields.hpp"

namespace velmora::protocol {

// A packet whose body is nothing at all.
template <std::int32_t Id>
struct EmptySignal {
    static constexpr std::int32_t packet_id = Id;
    friend bool operator==(const EmptySignal&, const EmptySignal&) = default;
};
// An empty body reads nothing and leaves the reader where it was, so decoding here cannot fail,
// and bytes left over go unnoticed at this point.
template <std::int32_t Id>
[[nodiscard]] DecodeResult<void> read_body(PacketReader&, EmptySignal<Id>&) {
    return {};
}
// Writes no body bytes; the id exists only in packet_id, not in the body.
template <std::int32_t Id>
void write_body(PacketWriter&, const EmptySignal<Id>&) {}

using EmptySignal0 = EmptySignal<0>;
using EmptySignal51 = EmptySignal<51>;
using StartConfiguration = EmptySignal<120>;

// A packet whose body is one of the shared shapes of the common fields.
template <std::int32_t Id, class Body>
struct ShapedPacket {
    // Because Id is part of the type, two packets with the same body shape are still distinct
    // types and cannot be assigned to or compared with each other by mistake.
    static constexpr std::int32_t packet_id = Id;
    Body body;
    friend bool operator==(const ShapedPacket&, const ShapedPacket&) = default;
};

using BlockChangedAck = ShapedPacket<4, VarIntBody>;        // sequence
using ChangeDifficulty = ShapedPacket<10, VarIntBoolBody>;  // difficulty, locked
using OpenBook = ShapedPacket<59, VarIntBody>;              // hand
using SetHeldSlot = ShapedPacket<107, VarIntBody>;          // slot
using TickingStep = ShapedPacket<131, VarIntBody>;          // steps

// One overload per body shape. The two templates below choose among them by the static type of
// body, so a new shape needs its own read_shaped and write_shaped before a ShapedPacket of it can
// be read or written.
[[nodiscard]] DecodeResult<void> read_shaped(PacketReader& in, VarIntBody& body);
[[nodiscard]] DecodeResult<void> read_shaped(PacketReader& in, VarIntBoolBody& body);
[[nodiscard]] DecodeResult<void> read_shaped(PacketReader& in, VarIntByteBody& body);
void write_shaped(PacketWriter& out, const VarIntBody& body);
void write_shaped(PacketWriter& out, const VarIntBoolBody& body);
void write_shaped(PacketWriter& out, const VarIntByteBody& body);

// Forwards to the shape's reader and passes its result on unchanged, so the id has no influence on
// how the body is decoded.
template <std::int32_t Id, class Body>
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, ShapedPacket<Id, Body>& p) {
    return read_shaped(in, p.body);
}
template <std::int32_t Id, class Body>
void write_body(PacketWriter& out, const ShapedPacket<Id, Body>& p) {
    write_shaped(out, p.body);
}

struct ClearTitles {
    static constexpr std::int32_t packet_id = 14;
    bool reset = false;
    friend bool operator==(const ClearTitles&, const ClearTitles&) = default;
};

struct PlayerAbilities {
    static constexpr std::int32_t packet_id = 65;
    std::uint8_t flags = 0;  // kept as read
    float flying_speed = 0;
    float fov_modifier = 0;
    // The two floats compare as floats: a packet holding a NaN is not equal even to a copy of
    // itself, which matters when a round trip is checked with ==.
    friend bool operator==(const PlayerAbilities&, const PlayerAbilities&) = default;
};

struct PlayerInfoRemove {
    static constexpr std::int32_t packet_id = 70;
    // Order and duplicates are kept and count in ==, so the same UUIDs in another order make a
    // different packet.
    std::vector<UuidBytes> uuids;
    friend bool operator==(const PlayerInfoRemove&, const PlayerInfoRemove&) = default;
};

struct FourVarInts123 {
    static constexpr std::int32_t packet_id = 123;
    // Starts as four zeros, and the defaulted == compares the array element by element.
    std::int32_t values[4] = {};
    friend bool operator==(const FourVarInts123&, const FourVarInts123&) = default;
};

struct TickingState {
    static constexpr std::int32_t packet_id = 130;
    float tick_rate = 0;
    bool frozen = false;
    friend bool operator==(const TickingState&, const TickingState&) = default;
};

// These overloads are told apart by the packet type. The decoded fields land in p and the result
// carries only success or the error, so check it before using p.
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, ClearTitles& p);
void write_body(PacketWriter& out, const ClearTitles& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, PlayerAbilities& p);
void write_body(PacketWriter& out, const PlayerAbilities& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, PlayerInfoRemove& p);
void write_body(PacketWriter& out, const PlayerInfoRemove& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, FourVarInts123& p);
void write_body(PacketWriter& out, const FourVarInts123& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, TickingState& p);
void write_body(PacketWriter& out, const TickingState& p);

}  // namespace velmora::protocol
