// Clientbound play packets about the world around the player: section block batches, the
// world border, view distances, the default spawn and the time. No ids are translated here.
#pragma once

#include <cstdint>
#include <vector>

#include "velmora/protocol/packets/body_codec.hpp"
#include "velmora/protocol/packets/common_fields.hpp"
#include "velmora/protocol/packets/play/small_state.hpp"

namespace velmora::protocol {

// Packed into one i64: 22 bits of x, 22 of z, 20 of y.
struct SectionPosition {
    // The packed form has less room than these fields: 22 bits hold 4194304 different values and
    // 20 bits 1048576, and 22 + 22 + 20 uses all 64 bits. A coordinate outside that room cannot
    // survive packing and unpacking.
    std::int32_t x = 0, y = 0, z = 0;
    friend bool operator==(const SectionPosition&, const SectionPosition&) = default;
};
[[nodiscard]] std::int64_t pack_section_position(const SectionPosition& pos);
[[nodiscard]] SectionPosition unpack_section_position(std::int64_t packed);

struct SectionBlocksUpdate {
    static constexpr std::int32_t packet_id = 86;
    SectionPosition section;
    // Entries pass through as whole 64-bit values, so code that needs to translate a block id has
    // to take each one apart and rebuild it itself.
    std::vector<std::int64_t> blocks;  // one VarLong each, not interpreted
    friend bool operator==(const SectionBlocksUpdate&, const SectionBlocksUpdate&) = default;
};

struct SetBorderCenter {
    static constexpr std::int32_t packet_id = 90;
    double x = 0;
    double z = 0;
    friend bool operator==(const SetBorderCenter&, const SetBorderCenter&) = default;
};

// Carries both ends of a size change and its duration, whereas SetBorderSize carries a single size
// and no duration.
struct SetBorderLerpSize {
    static constexpr std::int32_t packet_id = 91;
    double old_size = 0;
    double new_size = 0;
    std::int64_t duration = 0;
    friend bool operator==(const SetBorderLerpSize&, const SetBorderLerpSize&) = default;
};

struct SetBorderSize {
    static constexpr std::int32_t packet_id = 92;
    double size = 0;
    friend bool operator==(const SetBorderSize&, const SetBorderSize&) = default;
};

using SetBorderWarningDelay = ShapedPacket<93, VarIntBody>;
using SetBorderWarningDistance = ShapedPacket<94, VarIntBody>;
using SetRenderDistance = ShapedPacket<97, VarIntBody>;
using SetSimulationDistance = ShapedPacket<113, VarIntBody>;

struct SetDefaultSpawnPosition {
    static constexpr std::int32_t packet_id = 99;
    GlobalPos position;
    float yaw = 0;
    float pitch = 0;
    friend bool operator==(const SetDefaultSpawnPosition&,
                           const SetDefaultSpawnPosition&) = default;
};

// An element of SetTime rather than a packet of its own, hence no packet_id.
struct ClockState {
    std::int32_t clock_id = 0;  // registry id
    std::int64_t ticks = 0;
    float value = 0;
    float rate = 0;  // above 0, the clock advances
    friend bool operator==(const ClockState&, const ClockState&) = default;
};

struct SetTime {
    static constexpr std::int32_t packet_id = 115;
    std::int64_t game_time = 0;
    // May be empty, leaving only the game time. Nothing in the type stops a clock_id from
    // appearing twice, and order counts in ==.
    std::vector<ClockState> clocks;
    friend bool operator==(const SetTime&, const SetTime&) = default;
};

// Only the structs defined here need declarations. The ShapedPacket aliases above, such as
// SetRenderDistance, are served by the read_body and write_body templates in small_state.hpp.
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, SectionBlocksUpdate& p);
void write_body(PacketWriter& out, const SectionBlocksUpdate& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, SetBorderCenter& p);
void write_body(PacketWriter& out, const SetBorderCenter& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, SetBorderLerpSize& p);
void write_body(PacketWriter& out, const SetBorderLerpSize& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, SetBorderSize& p);
void write_body(PacketWriter& out, const SetBorderSize& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, SetDefaultSpawnPosition& p);
void write_body(PacketWriter& out, const SetDefaultSpawnPosition& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, SetTime& p);
void write_body(PacketWriter& out, const SetTime& p);

}  // namespace velmora::protocol
