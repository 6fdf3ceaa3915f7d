// Codec of the tracked waypoint packet.
#include "velmora/protocol/packets/play/waypoint.hpp"

#include <fmt/format.h>

namespace velmora::protocol {

namespace {

// Reads and writes a waypoint packet: an operation, an identity that is either a UUID or a name,
// an icon style, an optional colour and a position in one of four forms. Each variable part is
// preceded by a boolean or a type number that picks how the next bytes are read. The position has
// its own reader, while the writer handles it with a visitor at the end.
constexpr std::size_t waypoint_name_max_units = 32767;

namespace wp = waypoint_position;

DecodeResult<decltype(Waypoint::position)> read_position(PacketReader& in) {
    VELMORA_TRY_ASSIGN(const std::int32_t kind, in.read_varint());
    using Position = decltype(Waypoint::position);
    // These case numbers are also the variant indexes that write_body sends, so the alternatives
    // of Waypoint::position must stay in this order.
    switch (kind) {
        case 0:
            return Position{wp::None{}};
        case 1: {
            VELMORA_TRY_ASSIGN(const Vec3i v, read_vec3i(in));
            return Position{wp::Vec3{v.x, v.y, v.z}};
        }
        case 2: {
            wp::Chunk c;
            VELMORA_TRY_ASSIGN(c.x, in.read_varint());
            VELMORA_TRY_ASSIGN(c.z, in.read_varint());
            return Position{c};
        }
        case 3: {
            VELMORA_TRY_ASSIGN(const float angle, in.read_f32());
            return Position{wp::Azimuth{angle}};
        }
        default:
            return std::unexpected(DecodeError::from_str(fmt::format("waypoint type {}", kind)));
    }
}

}  // namespace

DecodeResult<void> read_body(PacketReader& in, Waypoint& p) {
    VELMORA_TRY_ASSIGN(p.operation, in.read_varint());
    // The unsigned comparison accepts 0, 1 and 2 and also turns away negative numbers, which
    // become very large.
    if (static_cast<std::uint32_t>(p.operation) >= 3)
        return std::unexpected(
            DecodeError::from_str(fmt::format("waypoint operation {}", p.operation)));
    VELMORA_TRY_ASSIGN(const bool by_uuid, in.read_bool());
    if (by_uuid) {
        VELMORA_TRY_ASSIGN(p.identity, in.read_uuid());
    } else {
        VELMORA_TRY_ASSIGN(p.identity, in.read_string(waypoint_name_max_units));
    }
    VELMORA_TRY_ASSIGN(p.icon_style, read_identifier(in));
    VELMORA_TRY_ASSIGN(const bool has_colour, in.read_bool());
    if (has_colour) {
        VELMORA_TRY_ASSIGN(const std::uint8_t r, in.read_u8());
        VELMORA_TRY_ASSIGN(const std::uint8_t g, in.read_u8());
        VELMORA_TRY_ASSIGN(const std::uint8_t b, in.read_u8());
        // The wire has three colour bytes and no alpha, so the top byte is filled with FF. Red 12,
        // green 34 and blue 56 in hex give FF123456.
        p.colour = 0xFF000000u | (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
    }
    VELMORA_TRY_ASSIGN(p.position, read_position(in));
    return {};
}

void write_body(PacketWriter& out, const Waypoint& p) {
    out.write_varint(p.operation);
    if (const auto* uuid = std::get_if<UuidBytes>(&p.identity)) {
        out.write_bool(true);
        out.write_uuid(*uuid);
    } else {
        out.write_bool(false);
        out.write_string(std::get<std::string>(p.identity));
    }
    write_identifier(out, p.icon_style);
    out.write_bool(p.colour.has_value());
    if (p.colour) {
        // Each cast keeps the low eight bits after the shift, so FF123456 goes out as 12, 34, 56.
        // The top byte is dropped, and a colour with another alpha comes back with FF.
        out.write_u8(static_cast<std::uint8_t>(*p.colour >> 16));
        out.write_u8(static_cast<std::uint8_t>(*p.colour >> 8));
        out.write_u8(static_cast<std::uint8_t>(*p.colour));
    }
    // The index is the type number read_position switches on. Reordering the variant would change
    // the wire format without a compile error.
    out.write_varint(static_cast<std::int32_t>(p.position.index()));
    // An alternative that matches no branch writes nothing after its type number, which is what
    // the empty form needs. A new alternative with fields needs its own branch here.
    std::visit(
        [&out](const auto& pos) {
            using T = std::decay_t<decltype(pos)>;
            if constexpr (std::is_same_v<T, wp::Vec3>) {
                out.write_varint(pos.x);
                out.write_varint(pos.y);
                out.write_varint(pos.z);
            } else if constexpr (std::is_same_v<T, wp::Chunk>) {
                out.write_varint(pos.x);
                out.write_varint(pos.z);
            } else if constexpr (std::is_same_v<T, wp::Azimuth>) {
                out.write_f32(pos.angle);
            }
        },
        p.position);
}

}  // namespace velmora::protocol
