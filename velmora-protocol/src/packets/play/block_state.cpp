// Codecs of the single-block and chunk batching packets.
#include "velmora/protocol/packets/play/block_state.hpp"

namespace velmora::protocol {

// Codec for the BlockPosValueBody shape, a position followed by one varint, which the code here
// does not interpret.
DecodeResult<void> read_shaped(PacketReader& in, BlockPosValueBody& body) {
    VELMORA_TRY_ASSIGN(body.pos, read_block_pos(in));
    VELMORA_TRY_ASSIGN(body.value, in.read_varint());
    return {};
}
void write_shaped(PacketWriter& out, const BlockPosValueBody& body) {
    write_block_pos(out, body.pos);
    out.write_varint(body.value);
}

// Here the id comes before the position and the value is a single byte, so this layout cannot go
// through read_shaped.
DecodeResult<void> read_body(PacketReader& in, BlockDestruction& p) {
    VELMORA_TRY_ASSIGN(p.id, in.read_varint());
    VELMORA_TRY_ASSIGN(p.pos, read_block_pos(in));
    VELMORA_TRY_ASSIGN(p.value, in.read_u8());
    return {};
}
void write_body(PacketWriter& out, const BlockDestruction& p) {
    out.write_varint(p.id);
    write_block_pos(out, p.pos);
    out.write_u8(p.value);
}

DecodeResult<void> read_body(PacketReader& in, BlockEntityData& p) {
    VELMORA_TRY_ASSIGN(p.pos, read_block_pos(in));
    VELMORA_TRY_ASSIGN(p.type, in.read_varint());
    VELMORA_TRY_ASSIGN(p.data, in.read_nbt());
    return {};
}
void write_body(PacketWriter& out, const BlockEntityData& p) {
    write_block_pos(out, p.pos);
    out.write_varint(p.type);
    // Missing data still needs a byte on the wire. Zero is the NBT End type, which stands for no
    // value, and leaving it out would make the reader run past the body or into what follows.
    if (p.data)
        out.write_nbt(*p.data);
    else
        out.write_u8(0);
}

// The id comes last, after both parameter bytes, and it is the only varint of the three.
DecodeResult<void> read_body(PacketReader& in, BlockEvent& p) {
    VELMORA_TRY_ASSIGN(p.pos, read_block_pos(in));
    VELMORA_TRY_ASSIGN(p.param1, in.read_u8());
    VELMORA_TRY_ASSIGN(p.param2, in.read_u8());
    VELMORA_TRY_ASSIGN(p.id, in.read_varint());
    return {};
}
void write_body(PacketWriter& out, const BlockEvent& p) {
    write_block_pos(out, p.pos);
    out.write_u8(p.param1);
    out.write_u8(p.param2);
    out.write_varint(p.id);
}

// Both chunk coordinates share one 64-bit integer, x in the low half and z in the high half.
DecodeResult<void> read_body(PacketReader& in, ForgetChunk& p) {
    VELMORA_TRY_ASSIGN(const std::int64_t packed, in.read_i64());
    // The shift is done on the unsigned value so that no sign bits are drawn in. The narrowing to
    // 32 bits then restores negative coordinates: a low half of 0xFFFFFFFF becomes x = -1.
    const auto bits = static_cast<std::uint64_t>(packed);
    p.x = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
    p.z = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32));
    return {};
}
void write_body(PacketWriter& out, const ForgetChunk& p) {
    // Each coordinate passes through uint32_t first. Widening x = -1 directly would set the upper
    // 32 bits as well and overwrite z; done this way, x = -1 and z = 2 pack to 0x00000002FFFFFFFF.
    const std::uint64_t bits = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.z)) << 32) |
                               static_cast<std::uint32_t>(p.x);
    out.write_i64(static_cast<std::int64_t>(bits));
}

DecodeResult<void> read_body(PacketReader& in, TestHighlightPositions& p) {
    VELMORA_TRY_ASSIGN(p.first, read_block_pos(in));
    VELMORA_TRY_ASSIGN(p.second, read_block_pos(in));
    return {};
}
void write_body(PacketWriter& out, const TestHighlightPositions& p) {
    write_block_pos(out, p.first);
    write_block_pos(out, p.second);
}

// The event and data are fixed four-byte integers, not varints, so small values take no less room.
DecodeResult<void> read_body(PacketReader& in, LevelEvent& p) {
    VELMORA_TRY_ASSIGN(p.event, in.read_i32());
    VELMORA_TRY_ASSIGN(p.pos, read_block_pos(in));
    VELMORA_TRY_ASSIGN(p.data, in.read_i32());
    VELMORA_TRY_ASSIGN(p.global, in.read_bool());
    return {};
}
void write_body(PacketWriter& out, const LevelEvent& p) {
    out.write_i32(p.event);
    write_block_pos(out, p.pos);
    out.write_i32(p.data);
    out.write_bool(p.global);
}

}  // namespace velmora::protocol
