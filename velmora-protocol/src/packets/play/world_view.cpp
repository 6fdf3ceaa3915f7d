// Codecs of the section batch, world border, view distance, spawn and time packets.
#include "velmora/protocol/packets/play/world_view.hpp"

#include "velmora/protocol/packets/list_codec.hpp"

namespace velmora::protocol {

// Packs section coordinates into 64 bits and handles the block batch, border, spawn and time
// packets. Packing keeps the low 22 bits of x and z and the low 20 of y, with x on top, z in the
// middle and y at the bottom. Thus x 1, y -1, z 2 becomes hex 400002FFFFF. Coordinates beyond
// those signed widths lose their high bits silently. The packet codecs are read and write pairs
// whose field order must match, and lists go through a shared helper that takes an element codec.
std::int64_t pack_section_position(const SectionPosition& pos) {
    const auto x = static_cast<std::uint64_t>(static_cast<std::uint32_t>(pos.x)) & 0x3FFFFF;
    const auto z = static_cast<std::uint64_t>(static_cast<std::uint32_t>(pos.z)) & 0x3FFFFF;
    const auto y = static_cast<std::uint64_t>(static_cast<std::uint32_t>(pos.y)) & 0xFFFFF;
    return static_cast<std::int64_t>((x << 42) | (z << 20) | y);
}

SectionPosition unpack_section_position(std::int64_t packed) {
    // Left shifts are done on the unsigned copy, and the result is made signed before shifting
    // right. With y stored as FFFFF, shifting left by 44 puts its sign bit at bit 63, and shifting
    // back yields -1 rather than 1048575.
    const auto bits = static_cast<std::uint64_t>(packed);
    // Arithmetic shifts of the field moved to the top sign-extend it.
    return SectionPosition{
        static_cast<std::int32_t>(packed >> 42),
        static_cast<std::int32_t>(static_cast<std::int64_t>(bits << 44) >> 44),
        static_cast<std::int32_t>(static_cast<std::int64_t>(bits << 22) >> 42),
    };
}

DecodeResult<void> read_body(PacketReader& in, SectionBlocksUpdate& p) {
    VELMORA_TRY_ASSIGN(const std::int64_t packed, in.read_i64());
    p.section = unpack_section_position(packed);
    // Each block entry is carried as one raw 64-bit number and is not split or checked here.
    VELMORA_TRY_ASSIGN(
        p.blocks, read_list<std::int64_t>(in, [](PacketReader& r) { return r.read_varlong(); }));
    return {};
}
void write_body(PacketWriter& out, const SectionBlocksUpdate& p) {
    out.write_i64(pack_section_position(p.section));
    write_list(out, p.blocks, [](PacketWriter& w, std::int64_t b) { w.write_varlong(b); });
}

DecodeResult<void> read_body(PacketReader& in, SetBorderCenter& p) {
    VELMORA_TRY_ASSIGN(p.x, in.read_f64());
    VELMORA_TRY_ASSIGN(p.z, in.read_f64());
    return {};
}
void write_body(PacketWriter& out, const SetBorderCenter& p) {
    out.write_f64(p.x);
    out.write_f64(p.z);
}

DecodeResult<void> read_body(PacketReader& in, SetBorderLerpSize& p) {
    VELMORA_TRY_ASSIGN(p.old_size, in.read_f64());
    VELMORA_TRY_ASSIGN(p.new_size, in.read_f64());
    // The duration is a variable-length integer, unlike the two fixed-width sizes before it.
    VELMORA_TRY_ASSIGN(p.duration, in.read_varlong());
    return {};
}
void write_body(PacketWriter& out, const SetBorderLerpSize& p) {
    out.write_f64(p.old_size);
    out.write_f64(p.new_size);
    out.write_varlong(p.duration);
}

DecodeResult<void> read_body(PacketReader& in, SetBorderSize& p) {
    VELMORA_TRY_ASSIGN(p.size, in.read_f64());
    return {};
}
void write_body(PacketWriter& out, const SetBorderSize& p) {
    out.write_f64(p.size);
}

DecodeResult<void> read_body(PacketReader& in, SetDefaultSpawnPosition& p) {
    VELMORA_TRY_ASSIGN(p.position, read_global_pos(in));
    VELMORA_TRY_ASSIGN(p.yaw, in.read_f32());
    VELMORA_TRY_ASSIGN(p.pitch, in.read_f32());
    return {};
}
void write_body(PacketWriter& out, const SetDefaultSpawnPosition& p) {
    write_global_pos(out, p.position);
    out.write_f32(p.yaw);
    out.write_f32(p.pitch);
}

namespace {

// Serves as the element reader for the list in SetTime, so its field order must stay equal to that
// of write_clock_state. A mismatch would also shift the clocks that follow.
DecodeResult<ClockState> read_clock_state(PacketReader& in) {
    ClockState c;
    VELMORA_TRY_ASSIGN(c.clock_id, in.read_varint());
    VELMORA_TRY_ASSIGN(c.ticks, in.read_varlong());
    VELMORA_TRY_ASSIGN(c.value, in.read_f32());
    VELMORA_TRY_ASSIGN(c.rate, in.read_f32());
    return c;
}

void write_clock_state(PacketWriter& out, const ClockState& c) {
    out.write_varint(c.clock_id);
    out.write_varlong(c.ticks);
    out.write_f32(c.value);
    out.write_f32(c.rate);
}

}  // namespace

DecodeResult<void> read_body(PacketReader& in, SetTime& p) {
    VELMORA_TRY_ASSIGN(p.game_time, in.read_i64());
    // An empty list is valid for this codec and leaves only the game time.
    VELMORA_TRY_ASSIGN(p.clocks, read_list<ClockState>(in, read_clock_state));
    return {};
}
void write_body(PacketWriter& out, const SetTime& p) {
    out.write_i64(p.game_time);
    write_list(out, p.clocks, write_clock_state);
}

}  // namespace velmora::protocol
