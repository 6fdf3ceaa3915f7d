// Codecs of the attribute, mob effect and tag packets.
#include "velmora/protocol/packets/play/attributes_effects.hpp"

#include "velmora/protocol/packets/list_codec.hpp"

namespace velmora::protocol {

namespace {

// Read by read_attribute once per list element. The amount is a full f64, while the operation is
// kept as the raw number without a range check.
DecodeResult<AttributeModifier> read_modifier(PacketReader& in) {
    AttributeModifier m;
    VELMORA_TRY_ASSIGN(m.id, read_identifier(in));
    VELMORA_TRY_ASSIGN(m.amount, in.read_f64());
    VELMORA_TRY_ASSIGN(m.operation, in.read_varint());
    return m;
}

void write_modifier(PacketWriter& out, const AttributeModifier& m) {
    write_identifier(out, m.id);
    out.write_f64(m.amount);
    out.write_varint(m.operation);
}

// An attribute holds a list of its own, so lists nest here: read_list calls this for each
// attribute, and this calls it again for the modifiers. A misread modifier would shift every
// attribute after it.
DecodeResult<AttributeEntry> read_attribute(PacketReader& in) {
    AttributeEntry a;
    VELMORA_TRY_ASSIGN(a.attribute, in.read_varint());
    VELMORA_TRY_ASSIGN(a.base_value, in.read_f64());
    VELMORA_TRY_ASSIGN(a.modifiers, read_list<AttributeModifier>(in, read_modifier));
    return a;
}

void write_attribute(PacketWriter& out, const AttributeEntry& a) {
    out.write_varint(a.attribute);
    out.write_f64(a.base_value);
    write_list(out, a.modifiers, write_modifier);
}

}  // namespace

// Fields are stored straight into p, so a failure in the list leaves the entity id already set.
// Callers should use p only when the result is a success.
DecodeResult<void> read_body(PacketReader& in, UpdateAttributes& p) {
    VELMORA_TRY_ASSIGN(p.entity_id, in.read_varint());
    VELMORA_TRY_ASSIGN(p.attributes, read_list<AttributeEntry>(in, read_attribute));
    return {};
}
void write_body(PacketWriter& out, const UpdateAttributes& p) {
    out.write_varint(p.entity_id);
    write_list(out, p.attributes, write_attribute);
}

// The first four fields are varints but the flags are one plain byte. Reading the flags as a
// varint would go wrong from 128 upwards, where the top bit means that more bytes follow.
DecodeResult<void> read_body(PacketReader& in, UpdateMobEffect& p) {
    VELMORA_TRY_ASSIGN(p.entity_id, in.read_varint());
    VELMORA_TRY_ASSIGN(p.effect, in.read_varint());
    VELMORA_TRY_ASSIGN(p.amplifier, in.read_varint());
    VELMORA_TRY_ASSIGN(p.duration, in.read_varint());
    VELMORA_TRY_ASSIGN(p.flags, in.read_u8());
    return {};
}
void write_body(PacketWriter& out, const UpdateMobEffect& p) {
    out.write_varint(p.entity_id);
    out.write_varint(p.effect);
    out.write_varint(p.amplifier);
    out.write_varint(p.duration);
    out.write_u8(p.flags);
}

// The layout is left entirely to read_update_tags and encode_update_tags, which must stay a
// matching pair.
DecodeResult<void> read_body(PacketReader& in, PlayUpdateTags& p) {
    VELMORA_TRY_ASSIGN(p.tags, read_update_tags(in));
    return {};
}
void write_body(PacketWriter& out, const PlayUpdateTags& p) {
    encode_update_tags(out, p.tags);
}

}  // namespace velmora::protocol
