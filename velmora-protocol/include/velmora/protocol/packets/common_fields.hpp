// Field encodings shared by the login, configuration and play codecs: resource identifiers,
// packed block positions, vectors, the low-precision velocity vector, optional VarInts and
// the sound event holder. Reads fail with the reader's own messages; writes never fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packet_writer.hpp"

namespace velmora::protocol {

// "namespace:path", always stored with its namespace.
struct Identifier {
    std::string text;

    Identifier() = default;
    explicit Identifier(std::string full_text) : text(std::move(full_text)) {}

    [[nodiscard]] std::string_view namespace_part() const;
    [[nodiscard]] std::string_view path() const;

    friend bool operator==(const Identifier&, const Identifier&) = default;
};

struct BlockPos {
    std::int32_t x = 0, y = 0, z = 0;
    friend bool operator==(const BlockPos&, const BlockPos&) = default;
};

struct GlobalPos {
    Identifier dimension;
    BlockPos pos;
    friend bool operator==(const GlobalPos&, const GlobalPos&) = default;
};

struct Vec3d {
    double x = 0, y = 0, z = 0;
    friend bool operator==(const Vec3d&, const Vec3d&) = default;
};
struct Vec3f {
    float x = 0, y = 0, z = 0;
    friend bool operator==(const Vec3f&, const Vec3f&) = default;
};
struct Vec3i {
    std::int32_t x = 0, y = 0, z = 0;
    friend bool operator==(const Vec3i&, const Vec3i&) = default;
};

// A sound by registry id, or inline by location with an optional fixed range.
struct SoundEvent {
    struct Registry {
        std::int32_t id = 0;
        friend bool operator==(const Registry&, const Registry&) = default;
    };
    struct Inline {
        std::string location;  // kept as read, not normalised
        std::optional<float> fixed_range;
        friend bool operator==(const Inline&, const Inline&) = default;
    };
    std::variant<Registry, Inline> holder = Registry{0};
    friend bool operator==(const SoundEvent&, const SoundEvent&) = default;
};

// Bodies of the packets whose whole body is one of these shapes.
struct VarIntBody {
    std::int32_t value = 0;
    friend bool operator==(const VarIntBody&, const VarIntBody&) = default;
};
struct VarIntByteBody {
    std::int32_t value = 0;
    std::uint8_t byte = 0;
    friend bool operator==(const VarIntByteBody&, const VarIntByteBody&) = default;
};
struct VarIntBoolBody {
    std::int32_t value = 0;
    bool flag = false;
    friend bool operator==(const VarIntBoolBody&, const VarIntBoolBody&) = default;
};

[[nodiscard]] DecodeResult<Identifier> read_identifier(PacketReader& in);
void write_identifier(PacketWriter& out, const Identifier& id);

[[nodiscard]] DecodeResult<BlockPos> read_block_pos(PacketReader& in);
void write_block_pos(PacketWriter& out, const BlockPos& pos);
// The packed 64-bit form: 26 bits of x, 26 of z, 12 of y.
[[nodiscard]] std::int64_t pack_block_pos(const BlockPos& pos);
[[nodiscard]] BlockPos unpack_block_pos(std::int64_t packed);

[[nodiscard]] DecodeResult<GlobalPos> read_global_pos(PacketReader& in);
void write_global_pos(PacketWriter& out, const GlobalPos& pos);
[[nodiscard]] DecodeResult<std::optional<GlobalPos>> read_optional_global_pos(PacketReader& in);
void write_optional_global_pos(PacketWriter& out, const std::optional<GlobalPos>& pos);

[[nodiscard]] DecodeResult<Vec3d> read_vec3d(PacketReader& in);
void write_vec3d(PacketWriter& out, const Vec3d& v);
[[nodiscard]] DecodeResult<Vec3f> read_vec3f(PacketReader& in);
void write_vec3f(PacketWriter& out, const Vec3f& v);
[[nodiscard]] DecodeResult<Vec3i> read_vec3i(PacketReader& in);
void write_vec3i(PacketWriter& out, const Vec3i& v);

// One byte for the zero vector, else 6 bytes and, for scales of 4 and more, a VarInt.
[[nodiscard]] DecodeResult<Vec3d> read_low_precision_vec3(PacketReader& in);
void write_low_precision_vec3(PacketWriter& out, const Vec3d& v);

[[nodiscard]] DecodeResult<std::optional<std::int32_t>> read_optional_varint(PacketReader& in);
void write_optional_varint(PacketWriter& out, std::optional<std::int32_t> value);
// One VarInt n: 0 is absent, else the value n - 1.
[[nodiscard]] DecodeResult<std::optional<std::int32_t>> read_optional_id_plus_one(PacketReader& in);
void write_optional_id_plus_one(PacketWriter& out, std::optional<std::int32_t> value);

// Registry ids are renumbered through the thread's remap context on read only.
[[nodiscard]] DecodeResult<SoundEvent> read_sound_event(PacketReader& in);
void write_sound_event(PacketWriter& out, const SoundEvent& sound);

[[nodiscard]] DecodeResult<VarIntBody> read_varint_body(PacketReader& in);
void write_varint_body(PacketWriter& out, const VarIntBody& body);
[[nodiscard]] DecodeResult<VarIntByteBody> read_varint_byte_body(PacketReader& in);
void write_varint_byte_body(PacketWriter& out, const VarIntByteBody& body);
[[nodiscard]] DecodeResult<VarIntBoolBody> read_varint_bool_body(PacketReader& in);
void write_varint_bool_body(PacketWriter& out, const VarIntBoolBody& body);

}  // namespace velmora::protocol
