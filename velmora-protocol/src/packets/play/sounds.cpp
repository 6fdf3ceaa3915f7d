// Codecs of the sound playing and stopping packets.
#include "velmora/protocol/packets/play/sounds.hpp"

namespace velmora::protocol {

namespace {
// Converts three sound packets between wire bytes and structs, with a read_body and write_body
// pair for each. The wire has no field names, so both halves of a pair must go through the fields
// in the same order, and a change to one needs the same change in the other. Two of the packets
// have a fixed layout. The stop packet instead starts with a flag byte that tells which optional
// fields follow.
constexpr std::size_t sound_name_max_units = 32767;
constexpr std::uint8_t stop_has_source = 1;
constexpr std::uint8_t stop_has_sound = 2;
}  // namespace

DecodeResult<void> read_body(PacketReader& in, EntitySound& p) {
    VELMORA_TRY_ASSIGN(p.sound, read_sound_event(in));
    VELMORA_TRY_ASSIGN(p.source, in.read_varint());
    VELMORA_TRY_ASSIGN(p.entity_id, in.read_varint());
    VELMORA_TRY_ASSIGN(p.volume, in.read_f32());
    VELMORA_TRY_ASSIGN(p.pitch, in.read_f32());
    VELMORA_TRY_ASSIGN(p.seed, in.read_i64());
    return {};
}

void write_body(PacketWriter& out, const EntitySound& p) {
    write_sound_event(out, p.sound);
    out.write_varint(p.source);
    out.write_varint(p.entity_id);
    out.write_f32(p.volume);
    out.write_f32(p.pitch);
    out.write_i64(p.seed);
}

DecodeResult<void> read_body(PacketReader& in, PositionedSound& p) {
    VELMORA_TRY_ASSIGN(p.sound, read_sound_event(in));
    VELMORA_TRY_ASSIGN(p.source, in.read_varint());
    VELMORA_TRY_ASSIGN(p.position.x, in.read_i32());
    VELMORA_TRY_ASSIGN(p.position.y, in.read_i32());
    VELMORA_TRY_ASSIGN(p.position.z, in.read_i32());
    VELMORA_TRY_ASSIGN(p.volume, in.read_f32());
    VELMORA_TRY_ASSIGN(p.pitch, in.read_f32());
    VELMORA_TRY_ASSIGN(p.seed, in.read_i64());
    return {};
}

void write_body(PacketWriter& out, const PositionedSound& p) {
    write_sound_event(out, p.sound);
    out.write_varint(p.source);
    out.write_i32(p.position.x);
    out.write_i32(p.position.y);
    out.write_i32(p.position.z);
    out.write_f32(p.volume);
    out.write_f32(p.pitch);
    out.write_i64(p.seed);
}

// Bits other than 1 and 2 in the flag byte are ignored. A field whose bit is clear is not touched,
// so p should arrive with both optionals empty.
DecodeResult<void> read_body(PacketReader& in, StopSound& p) {
    VELMORA_TRY_ASSIGN(const std::uint8_t flags, in.read_u8());
    if (flags & stop_has_source) {
        VELMORA_TRY_ASSIGN(const std::int32_t source, in.read_varint());
        // The cast turns a negative source into a large unsigned number, so one comparison rejects
        // both ends: -1 becomes 4294967295.
        if (static_cast<std::uint32_t>(source) > sound_source_max)
            return std::unexpected(DecodeError::from_str("invalid sound source"));
        p.source = source;
    }
    if (flags & stop_has_sound) {
        VELMORA_TRY_ASSIGN(std::string name, in.read_string(sound_name_max_units));
        p.sound = std::move(name);
    }
    return {};
}

void write_body(PacketWriter& out, const StopSound& p) {
    // The flags come from the optionals themselves, so they agree with the fields written below. A
    // source without a sound gives 1, both give 3, and neither gives a lone 0 byte.
    out.write_u8(static_cast<std::uint8_t>((p.source ? stop_has_source : 0) |
                                           (p.sound ? stop_has_sound : 0)));
    if (p.source) out.write_varint(*p.source);
    if (p.sound) out.write_string(*p.sound);
}

}  // namespace velmora::protocol
