// Codecs of the player and entity position, rotation and placement packets.
#include "velmora/protocol/packets/play/positions.hpp"

namespace velmora::protocol {

// Reads a body made of nothing but three VarInts. The values have neutral names because the
// layout, not their meaning, is what is handled here.
DecodeResult<void> read_shaped(PacketReader& in, ThreeVarInts& body) {
    VELMORA_TRY_ASSIGN(body.first, in.read_varint());
    VELMORA_TRY_ASSIGN(body.second, in.read_varint());
    VELMORA_TRY_ASSIGN(body.third, in.read_varint());
    return {};
}

void write_shaped(PacketWriter& out, const ThreeVarInts& body) {
    out.write_varint(body.first);
    out.write_varint(body.second);
    out.write_varint(body.third);
}

DecodeResult<void> read_body(PacketReader& in, PlayerPosition& p) {
    // The teleport id leads the body and is a VarInt, so the offsets of the vectors after it vary
    // with its size.
    VELMORA_TRY_ASSIGN(p.teleport_id, in.read_varint());
    VELMORA_TRY_ASSIGN(p.position, read_vec3d(in));
    VELMORA_TRY_ASSIGN(p.delta, read_vec3d(in));
    VELMORA_TRY_ASSIGN(p.yaw, in.read_f32());
    VELMORA_TRY_ASSIGN(p.pitch, in.read_f32());
    // The flags are a fixed 32-bit integer and are stored as they are; applying them to position
    // or rotation is left to the user of the struct.
    VELMORA_TRY_ASSIGN(p.relative_flags, in.read_i32());
    return {};
}

void write_body(PacketWriter& out, const PlayerPosition& p) {
    out.write_varint(p.teleport_id);
    write_vec3d(out, p.position);
    write_vec3d(out, p.delta);
    out.write_f32(p.yaw);
    out.write_f32(p.pitch);
    out.write_i32(p.relative_flags);
}

DecodeResult<void> read_body(PacketReader& in, PlayerRotation& p) {
    VELMORA_TRY_ASSIGN(p.yaw, in.read_f32());
    // Each angle is followed directly by its own relative flag. Reading both angles first would
    // take a flag byte as part of the pitch.
    VELMORA_TRY_ASSIGN(p.yaw_relative, in.read_bool());
    VELMORA_TRY_ASSIGN(p.pitch, in.read_f32());
    VELMORA_TRY_ASSIGN(p.pitch_relative, in.read_bool());
    return {};
}

void write_body(PacketWriter& out, const PlayerRotation& p) {
    out.write_f32(p.yaw);
    out.write_bool(p.yaw_relative);
    out.write_f32(p.pitch);
    out.write_bool(p.pitch_relative);
}

DecodeResult<void> read_body(PacketReader& in, TeleportEntity& p) {
    VELMORA_TRY_ASSIGN(p.entity_id, in.read_varint());
    VELMORA_TRY_ASSIGN(p.position, read_vec3d(in));
    // From position to relative_flags the layout equals PlayerPosition, with position before
    // delta. Both are vectors of the same form, so swapping them would decode without complaint.
    VELMORA_TRY_ASSIGN(p.delta, read_vec3d(in));
    VELMORA_TRY_ASSIGN(p.yaw, in.read_f32());
    VELMORA_TRY_ASSIGN(p.pitch, in.read_f32());
    VELMORA_TRY_ASSIGN(p.relative_flags, in.read_i32());
    VELMORA_TRY_ASSIGN(p.on_ground, in.read_bool());
    return {};
}

void write_body(PacketWriter& out, const TeleportEntity& p) {
    out.write_varint(p.entity_id);
    write_vec3d(out, p.position);
    write_vec3d(out, p.delta);
    out.write_f32(p.yaw);
    out.write_f32(p.pitch);
    out.write_i32(p.relative_flags);
    // The ground flag comes last and is what this body has beyond the PlayerPosition fields.
    out.write_bool(p.on_ground);
}

DecodeResult<void> read_body(PacketReader& in, ProjectilePower& p) {
    VELMORA_TRY_ASSIGN(p.entity_id, in.read_varint());
    // Power is a single 64-bit float, not a vector, so exactly eight bytes follow the entity id.
    VELMORA_TRY_ASSIGN(p.power, in.read_f64());
    return {};
}

void write_body(PacketWriter& out, const ProjectilePower& p) {
    out.write_varint(p.entity_id);
    out.write_f64(p.power);
}

}  // namespace velmora::protocol
