// Clientbound play packets about entities' relations and the player's own status. Entity
// ids are carried as read.
#pragma once

#include <cstdint>
#include <vector>

#include "velmora/protocol/packets/body_codec.hpp"
#include "velmora/protocol/packets/play/small_state.hpp"

namespace velmora::protocol {

// A VarInt count bounded by the bytes left, then that many VarInts.
[[nodiscard]] DecodeResult<std::vector<std::int32_t>> read_varint_list(PacketReader& in);
// Must mirror read_varint_list: the count, then the values. The list {300} becomes 01 AC 02 and an
// empty list the single byte 00. A VarInt takes at least one byte, which is why a count above the
// bytes left can be refused before any element is read; a negative value such as -1 takes five.
void write_varint_list(PacketWriter& out, const std::vector<std::int32_t>& values);

struct EntityAnimation {
    static constexpr std::int32_t packet_id = 2;
    std::int32_t entity_id = 0;
    std::uint8_t animation = 0;
    friend bool operator==(const EntityAnimation&, const EntityAnimation&) = default;
};

struct RemoveEntities {
    static constexpr std::int32_t packet_id = 78;
    // May be empty; that is a list with count 0, not a missing field.
    std::vector<std::int32_t> entity_ids;
    friend bool operator==(const RemoveEntities&, const RemoveEntities&) = default;
};

using SetCamera = ShapedPacket<95, VarIntBody>;  // entity id

// Both ids are fixed-width here, unlike every other entity id of these packets.
struct SetEntityLink {
    static constexpr std::int32_t packet_id = 102;
    // A VarInt codec would not fit here: entity id 1 is one byte as a VarInt but four as a fixed
    // 32-bit value, so the second id would be read from the wrong place.
    std::int32_t attached_entity_id = 0;
    std::int32_t holding_entity_id = 0;
    friend bool operator==(const SetEntityLink&, const SetEntityLink&) = default;
};

struct SetExperience {
    static constexpr std::int32_t packet_id = 105;
    // Equality compares floats by value, so a packet holding a NaN here is not equal even to its
    // own copy.
    float progress = 0;
    std::int32_t level = 0;
    std::int32_t total = 0;
    friend bool operator==(const SetExperience&, const SetExperience&) = default;
};

struct SetHealth {
    static constexpr std::int32_t packet_id = 106;
    // Two floats surround an integer, so the order health, food, saturation matters: swapping the
    // reads would interpret the bytes of one type as the other.
    float health = 0;
    std::int32_t food = 0;
    float saturation = 0;
    friend bool operator==(const SetHealth&, const SetHealth&) = default;
};

struct SetPassengers {
    static constexpr std::int32_t packet_id = 109;
    std::int32_t vehicle_id = 0;
    // The vehicle is kept apart from this list, so the list's count covers passengers alone.
    std::vector<std::int32_t> passenger_ids;
    friend bool operator==(const SetPassengers&, const SetPassengers&) = default;
};

// The result must be looked at, hence nodiscard: after an error the struct may hold a mix of read
// fields and defaults.
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, EntityAnimation& p);
void write_body(PacketWriter& out, const EntityAnimation& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, RemoveEntities& p);
void write_body(PacketWriter& out, const RemoveEntities& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, SetEntityLink& p);
void write_body(PacketWriter& out, const SetEntityLink& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, SetExperience& p);
void write_body(PacketWriter& out, const SetExperience& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, SetHealth& p);
void write_body(PacketWriter& out, const SetHealth& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, SetPassengers& p);
void write_body(PacketWriter& out, const SetPassengers& p);

}  // namespace velmora::protocol
