// Codecs of the short fixed-body clientbound play packets.
#include "velmora/protocol/packets/play/small_state.hpp"

#include "velmora/protocol/packets/list_codec.hpp"

namespace velmora::protocol {

// The read_shaped and write_shaped overloads give the body helpers one common name, so the type of
// the body argument selects the layout at compile time. A new shape needs an overload of both.
DecodeResult<void> read_shaped(PacketReader& in, VarIntBody& body) {
    VELMORA_TRY_ASSIGN(body, read_varint_body(in));
    return {};
}
DecodeResult<void> read_shaped(PacketReader& in, VarIntBoolBody& body) {
    VELMORA_TRY_ASSIGN(body, read_varint_bool_body(in));
    return {};
}
DecodeResult<void> read_shaped(PacketReader& in, VarIntByteBody& body) {
    VELMORA_TRY_ASSIGN(body, read_varint_byte_body(in));
    return {};
}
// Has to stay matched with the VarIntBody reader above, as do the two writers after it with
// theirs.
void write_shaped(PacketWriter& out, const VarIntBody& body) {
    write_varint_body(out, body);
}
void write_shaped(PacketWriter& out, const VarIntBoolBody& body) {
    write_varint_bool_body(out, body);
}
void write_shaped(PacketWriter& out, const VarIntByteBody& body) {
    write_varint_byte_body(out, body);
}

DecodeResult<void> read_body(PacketReader& in, ClearTitles& p) {
    VELMORA_TRY_ASSIGN(p.reset, in.read_bool());
    return {};
}
void write_body(PacketWriter& out, const ClearTitles& p) {
    out.write_bool(p.reset);
}

DecodeResult<void> read_body(PacketReader& in, PlayerAbilities& p) {
    // All flags share one raw byte and are not split up here, so bits without a known meaning
    // survive a read and write.
    VELMORA_TRY_ASSIGN(p.flags, in.read_u8());
    VELMORA_TRY_ASSIGN(p.flying_speed, in.read_f32());
    VELMORA_TRY_ASSIGN(p.fov_modifier, in.read_f32());
    return {};
}
void write_body(PacketWriter& out, const PlayerAbilities& p) {
    out.write_u8(p.flags);
    out.write_f32(p.flying_speed);
    out.write_f32(p.fov_modifier);
}

DecodeResult<void> read_body(PacketReader& in, PlayerInfoRemove& p) {
    // Uuids are read at full width with no further data per player; an empty list is valid input
    // for this function.
    VELMORA_TRY_ASSIGN(p.uuids,
                       read_list<UuidBytes>(in, [](PacketReader& r) { return r.read_uuid(); }));
    return {};
}
void write_body(PacketWriter& out, const PlayerInfoRemove& p) {
    write_list(out, p.uuids, [](PacketWriter& w, const UuidBytes& u) { w.write_uuid(u); });
}

DecodeResult<void> read_body(PacketReader& in, FourVarInts123& p) {
    // No count is on the wire, so the number of reads is fixed by the size of p.values. The loop
    // needs a reference, because a copy would throw the decoded numbers away.
    for (auto& v : p.values) {
        VELMORA_TRY_ASSIGN(v, in.read_varint());
    }
    return {};
}
void write_body(PacketWriter& out, const FourVarInts123& p) {
    // Writes in index order, the order in which the reader fills the values.
    for (auto v : p.values) out.write_varint(v);
}

DecodeResult<void> read_body(PacketReader& in, TickingState& p) {
    // The rate is passed on without a range check, so whoever uses it has to deal with zero,
    // negative or non-finite numbers.
    VELMORA_TRY_ASSIGN(p.tick_rate, in.read_f32());
    VELMORA_TRY_ASSIGN(p.frozen, in.read_bool());
    return {};
}
void write_body(PacketWriter& out, const TickingState& p) {
    out.write_f32(p.tick_rate);
    out.write_bool(p.frozen);
}

}  // namespace velmora::protocol
