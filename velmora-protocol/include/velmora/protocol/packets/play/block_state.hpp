// Clientbound play packets about single blocks and the batching and unloading of chunks.
// Fixed field sequences; no ids are remapped and no ranges checked.
#pragma once

#include <cstdint>
#include <optional>

#include "velmora/core/nbt.hpp"
#include "velmora/protocol/packets/body_codec.hpp"
#include "velmora/protocol/packets/common_fields.hpp"
#include "velmora/protocol/packets/play/small_state.hpp"

namespace velmora::protocol {

// Gives each packet a plain struct whose packet_id ties it to its number, plus a read_body and
// write_body overload chosen by the struct's type. Reading fills the caller's struct and returns
// only success or an error; writing takes the struct as const. Layouts that serve several packets
// are separate body types with read_shaped and write_shaped, and a ShapedPacket alias adds the id.
// The defaulted equality compares field by field, so a decoded packet can be checked against the
// one encoded.
struct BlockDestruction {
    static constexpr std::int32_t packet_id = 5;
    std::int32_t id = 0;
    BlockPos pos;
    std::uint8_t value = 0;
    friend bool operator==(const BlockDestruction&, const BlockDestruction&) = default;
};

struct BlockEntityData {
    static constexpr std::int32_t packet_id = 6;
    BlockPos pos;
    std::int32_t type = 0;
    // An empty optional is not the same as an empty compound: in NBT the compound has its own type
    // byte, 10, so the two differ on the wire and under ==.
    std::optional<core::NbtTag> data;  // absent when the type byte is 0
    friend bool operator==(const BlockEntityData&, const BlockEntityData&) = default;
};

struct BlockEvent {
    static constexpr std::int32_t packet_id = 7;
    BlockPos pos;
    std::uint8_t param1 = 0;
    std::uint8_t param2 = 0;
    std::int32_t id = 0;
    friend bool operator==(const BlockEvent&, const BlockEvent&) = default;
};

// One layout for two distinct packets.
struct BlockPosValueBody {
    BlockPos pos;
    std::int32_t value = 0;
    friend bool operator==(const BlockPosValueBody&, const BlockPosValueBody&) = default;
};
// Serves both BlockUpdate and BlockPositionValue, so a change to this layout changes packets 8 and
// 37 together.
[[nodiscard]] DecodeResult<void> read_shaped(PacketReader& in, BlockPosValueBody& body);
void write_shaped(PacketWriter& out, const BlockPosValueBody& body);

using BlockUpdate = ShapedPacket<8, BlockPosValueBody>;
using BlockPositionValue = ShapedPacket<37, BlockPosValueBody>;
using ChunkBatchFinished = ShapedPacket<11, VarIntBody>;
using ChunkBatchStart = EmptySignal<12>;

// One 8-byte value: z in the high half, x in the low.
struct ForgetChunk {
    // With x = 1 and z = 2 the packed value is 0x0000000200000001. A negative x has to be cut to
    // its low 32 bits before it is combined: x = -1, z = 0 is 0x00000000FFFFFFFF, and a
    // sign-extended x would overwrite z.
    static constexpr std::int32_t packet_id = 38;
    std::int32_t x = 0;
    std::int32_t z = 0;
    friend bool operator==(const ForgetChunk&, const ForgetChunk&) = default;
};

struct TestHighlightPositions {
    static constexpr std::int32_t packet_id = 41;
    BlockPos first;
    BlockPos second;
    friend bool operator==(const TestHighlightPositions&, const TestHighlightPositions&) = default;
};

struct LevelEvent {
    static constexpr std::int32_t packet_id = 47;
    std::int32_t event = 0;
    BlockPos pos;
    std::int32_t data = 0;
    bool global = false;
    friend bool operator==(const LevelEvent&, const LevelEvent&) = default;
};

// Each read_body must take its fields in the order the matching write_body puts them out, because
// the fields carry no tags that would reveal a swap.
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, BlockDestruction& p);
void write_body(PacketWriter& out, const BlockDestruction& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, BlockEntityData& p);
void write_body(PacketWriter& out, const BlockEntityData& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, BlockEvent& p);
void write_body(PacketWriter& out, const BlockEvent& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, ForgetChunk& p);
void write_body(PacketWriter& out, const ForgetChunk& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, TestHighlightPositions& p);
void write_body(PacketWriter& out, const TestHighlightPositions& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, LevelEvent& p);
void write_body(PacketWriter& out, const LevelEvent& p);

}  // namespace velmora::protocol
