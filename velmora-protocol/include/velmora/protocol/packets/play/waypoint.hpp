// The tracked waypoint packet: add, remove or change one waypoint, named by a UUID or a
// text, with an icon style, an optional colour and a position of one of four shapes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "velmora/protocol/packets/body_codec.hpp"
#include "velmora/protocol/packets/common_fields.hpp"

namespace velmora::protocol {

namespace waypoint_position {
struct None {
    friend bool operator==(const None&, const None&) = default;
};
struct Vec3 {
    std::int32_t x = 0, y = 0, z = 0;
    friend bool operator==(const Vec3&, const Vec3&) = default;
};
struct Chunk {
    std::int32_t x = 0, z = 0;
    friend bool operator==(const Chunk&, const Chunk&) = default;
};
struct Azimuth {
    float angle = 0;
    friend bool operator==(const Azimuth&, const Azimuth&) = default;
};
}  // namespace waypoint_position

struct Waypoint {
    static constexpr std::int32_t packet_id = 141;
    std::int32_t operation = 0;  // 0, 1 or 2
    std::variant<UuidBytes, std::string> identity;
    Identifier icon_style;
    std::optional<std::uint32_t> colour;  // ARGB, alpha always 255
    // The index is the position kind on the wire.
    std::variant<waypoint_position::None, waypoint_position::Vec3, waypoint_position::Chunk,
                 waypoint_position::Azimuth>
        position;
    friend bool operator==(const Waypoint&, const Waypoint&) = default;
};

[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, Waypoint& p);
void write_body(PacketWriter& out, const Waypoint& p);

}  // namespace velmora::protocol
