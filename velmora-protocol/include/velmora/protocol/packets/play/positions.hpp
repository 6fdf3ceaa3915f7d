// Clientbound play packets that move or turn the player or another entity, or carry one
// small per-entity value. Floats keep their exact bits.
#pragma once

#include <cstdint>

#include "velmora/protocol/packets/play/small_state.hpp"

namespace velmora::protocol {

// Describes movement and rotation as plain structs that read_body fills and write_body puts out,
// with simpler layouts expressed as shaped bodies bound to an id by an alias. Positions and deltas
// are Vec3d values, while angles are floats. Although the codec preserves float bits, the
// defaulted equality compares by value: -0.0 equals 0.0, and a NaN makes a packet unequal to its
// own copy, so == cannot prove a bit-exact round trip.
struct PlayerPosition {
    static constexpr std::int32_t packet_id = 73;
    std::int32_t teleport_id = 0;
    Vec3d position;
    Vec3d delta;
    float yaw = 0;
    float pitch = 0;
    std::int32_t relative_flags = 0;
    friend bool operator==(const PlayerPosition&, const PlayerPosition&) = default;
};

struct PlayerRotation {
    static constexpr std::int32_t packet_id = 74;
    float yaw = 0;
    // Each angle has its own flag here, placed right after it, where PlayerPosition gathers its
    // flags in one integer.
    bool yaw_relative = false;
    float pitch = 0;
    bool pitch_relative = false;
    friend bool operator==(const PlayerRotation&, const PlayerRotation&) = default;
};

using RotateHead = ShapedPacket<85, VarIntByteBody>;  // entity id, head angle byte

// Three VarInts; also the body of serverbound play 42.
struct ThreeVarInts {
    // The body's length varies with the values: 1, 300 and -1 take 1, 2 and 5 bytes, 8 in all.
    std::int32_t first = 0, second = 0, third = 0;
    friend bool operator==(const ThreeVarInts&, const ThreeVarInts&) = default;
};
// Knows nothing of the packet id, which is why one layout can serve packets of both directions.
[[nodiscard]] DecodeResult<void> read_shaped(PacketReader& in, ThreeVarInts& body);
void write_shaped(PacketWriter& out, const ThreeVarInts& body);

using TakeItemEntity = ShapedPacket<127, ThreeVarInts>;  // item entity, collector, amount

struct TeleportEntity {
    static constexpr std::int32_t packet_id = 128;
    // Names the entity to move, where PlayerPosition starts with a teleport id instead; the two
    // layouts are otherwise alike up to on_ground.
    std::int32_t entity_id = 0;
    Vec3d position;
    Vec3d delta;
    float yaw = 0;
    float pitch = 0;
    std::int32_t relative_flags = 0;
    bool on_ground = false;
    friend bool operator==(const TeleportEntity&, const TeleportEntity&) = default;
};

struct ProjectilePower {
    static constexpr std::int32_t packet_id = 138;
    std::int32_t entity_id = 0;
    double power = 0;
    friend bool operator==(const ProjectilePower&, const ProjectilePower&) = default;
};

[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, PlayerPosition& p);
void write_body(PacketWriter& out, const PlayerPosition& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, PlayerRotation& p);
void write_body(PacketWriter& out, const PlayerRotation& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, TeleportEntity& p);
void write_body(PacketWriter& out, const TeleportEntity& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, ProjectilePower& p);
void write_body(PacketWriter& out, const ProjectilePower& p);

}  // namespace velmora::protocol
