// Clientbound play packets that play a sound at an entity or a point, or stop sounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmora/protocol/packets/body_codec.hpp"
#include "velmora/protocol/packets/common_fields.hpp"

namespace velmora::protocol {

struct EntitySound {
    static constexpr std::int32_t packet_id = 118;
    SoundEvent sound;
    std::int32_t source = 0;  // not checked
    std::int32_t entity_id = 0;
    float volume = 0;
    float pitch = 0;
    std::int64_t seed = 0;
    friend bool operator==(const EntitySound&, const EntitySound&) = default;
};

struct PositionedSound {
    static constexpr std::int32_t packet_id = 119;
    SoundEvent sound;
    std::int32_t source = 0;  // not checked
    Vec3i position;           // three big-endian i32, fixed-point, carried unchanged
    float volume = 0;
    float pitch = 0;
    std::int64_t seed = 0;
    friend bool operator==(const PositionedSound&, const PositionedSound&) = default;
};

inline constexpr std::int32_t sound_source_max = 10;

struct StopSound {
    static constexpr std::int32_t packet_id = 121;
    std::optional<std::int32_t> source;  // 0 to 10
    std::optional<std::string> sound;    // kept as read
    friend bool operator==(const StopSound&, const StopSound&) = default;
};

[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, EntitySound& p);
void write_body(PacketWriter& out, const EntitySound& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, PositionedSound& p);
void write_body(PacketWriter& out, const PositionedSound& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, StopSound& p);
void write_body(PacketWriter& out, const StopSound& p);

}  // namespace velmora::protocol
