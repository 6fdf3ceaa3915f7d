// Codecs of the entity link, camera, animation and player status packets.
#include "velmora/protocol/packets/play/entity_links.hpp"

#include "velmora/protocol/packets/list_codec.hpp"

namespace velmora::protocol {

// Shared by RemoveEntities and SetPassengers. The list framing comes from read_list and each
// element is one VarInt, so a change here alters both packets.
DecodeResult<std::vector<std::int32_t>> read_varint_list(PacketReader& in) {
    return read_list<std::int32_t>(in, [](PacketReader& r) { return r.read_varint(); });
}

// Uses write_list as the counterpart of read_list above; the two must stay paired for the framing
// to match.
void write_varint_list(PacketWriter& out, const std::vector<std::int32_t>& values) {
    write_list(out, values, [](PacketWriter& w, std::int32_t v) { w.write_varint(v); });
}

DecodeResult<void> read_body(PacketReader& in, EntityAnimation& p) {
    VELMORA_TRY_ASSIGN(p.entity_id, in.read_varint());
    // The animation number is kept as the raw byte, and unknown values are passed on instead of
    // being rejected.
    VELMORA_TRY_ASSIGN(p.animation, in.read_u8());
    return {};
}
void write_body(PacketWriter& out, const EntityAnimation& p) {
    out.write_varint(p.entity_id);
    out.write_u8(p.animation);
}

DecodeResult<void> read_body(PacketReader& in, RemoveEntities& p) {
    VELMORA_TRY_ASSIGN(p.entity_ids, read_varint_list(in));
    return {};
}
void write_body(PacketWriter& out, const RemoveEntities& p) {
    write_varint_list(out, p.entity_ids);
}

DecodeResult<void> read_body(PacketReader& in, SetEntityLink& p) {
    // Both ids are fixed 32-bit integers, unlike the VarInt ids in EntityAnimation and
    // SetPassengers. Reading them as VarInts would consume a different number of bytes and
    // misplace the second id.
    VELMORA_TRY_ASSIGN(p.attached_entity_id, in.read_i32());
    VELMORA_TRY_ASSIGN(p.holding_entity_id, in.read_i32());
    return {};
}
void write_body(PacketWriter& out, const SetEntityLink& p) {
    out.write_i32(p.attached_entity_id);
    out.write_i32(p.holding_entity_id);
}

DecodeResult<void> read_body(PacketReader& in, SetExperience& p) {
    VELMORA_TRY_ASSIGN(p.progress, in.read_f32());
    // Level comes before total. Both are VarInts, so swapping them would still decode without an
    // error and give wrong values.
    VELMORA_TRY_ASSIGN(p.level, in.read_varint());
    VELMORA_TRY_ASSIGN(p.total, in.read_varint());
    return {};
}
void write_body(PacketWriter& out, const SetExperience& p) {
    out.write_f32(p.progress);
    out.write_varint(p.level);
    out.write_varint(p.total);
}

DecodeResult<void> read_body(PacketReader& in, SetHealth& p) {
    VELMORA_TRY_ASSIGN(p.health, in.read_f32());
    // Food is a VarInt between two floats, so where saturation starts depends on its value: 20
    // takes one byte, 200 takes two.
    VELMORA_TRY_ASSIGN(p.food, in.read_varint());
    VELMORA_TRY_ASSIGN(p.saturation, in.read_f32());
    return {};
}
void write_body(PacketWriter& out, const SetHealth& p) {
    out.write_f32(p.health);
    out.write_varint(p.food);
    out.write_f32(p.saturation);
}

DecodeResult<void> read_body(PacketReader& in, SetPassengers& p) {
    VELMORA_TRY_ASSIGN(p.vehicle_id, in.read_varint());
    VELMORA_TRY_ASSIGN(p.passenger_ids, read_varint_list(in));
    return {};
}
void write_body(PacketWriter& out, const SetPassengers& p) {
    out.write_varint(p.vehicle_id);
    write_varint_list(out, p.passenger_ids);
}

}  // namespace velmora::protocol
