// Field encodings shared by the packet codecs.
#include "velmora/protocol/packets/common_fields.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "velmora/core/try.hpp"
#include "velmora/protocol/packets/remap_sound_event.hpp"

namespace velmora::protocol {

namespace {

// Counted in UTF-16 units, as read_string measures its limit, not in bytes.
constexpr std::size_t identifier_max_units = 32767;

bool namespace_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}
bool path_char(char c) {
    return namespace_char(c) || c == '/';
}

}  // namespace

// The view points into text or at a literal, so it must not outlive the identifier. The default
// serves texts without a colon; read_identifier stores the namespace explicitly.
std::string_view Identifier::namespace_part() const {
    auto colon = text.find(':');
    return colon == std::string::npos ? std::string_view("minecraft")
                                      : std::string_view(text).substr(0, colon);
}

std::string_view Identifier::path() const {
    auto colon = text.find(':');
    return colon == std::string::npos ? std::string_view(text)
                                      : std::string_view(text).substr(colon + 1);
}

// Stores one canonical form, so that equal identifiers compare equal as text: "stone" and ":stone"
// both become "minecraft:stone". Only the first colon separates; a second one falls in the path,
// where path_char rejects it, so "a:b:c" is an error. An empty path is accepted.
DecodeResult<Identifier> read_identifier(PacketReader& in) {
    VELMORA_TRY_ASSIGN(std::string text, in.read_string(identifier_max_units));
    const auto colon = text.find(':');
    std::string_view ns = "minecraft";
    std::string_view path = text;
    if (colon != std::string::npos) {
        path = std::string_view(text).substr(colon + 1);
        if (colon != 0) ns = std::string_view(text).substr(0, colon);
    }
    if (!std::all_of(ns.begin(), ns.end(), namespace_char) ||
        !std::all_of(path.begin(), path.end(), path_char))
        return std::unexpected(DecodeError::from_str("invalid resource identifier"));
    // Both views point into text, so it may be moved only on this branch, where they are no longer
    // needed. The formatting below still reads through them.
    if (colon != std::string::npos && colon != 0) return Identifier(std::move(text));
    return Identifier(fmt::format("{}:{}", ns, path));
}

void write_identifier(PacketWriter& out, const Identifier& id) {
    out.write_string(id.text);
}

// Puts x in the top 26 bits, z in the next 26 and y in the low 12; (1, 2, 3) gives (1 << 38) + (3
// << 12) + 2 = 274877919234. The shift drops the excess bits of x, while z and y need masks so
// that their sign bits do not spill into their neighbours. Coordinates outside their field's range
// wrap.
std::int64_t pack_block_pos(const BlockPos& pos) {
    const auto x = static_cast<std::uint64_t>(static_cast<std::int64_t>(pos.x));
    const auto y = static_cast<std::uint64_t>(static_cast<std::int64_t>(pos.y));
    const auto z = static_cast<std::uint64_t>(static_cast<std::int64_t>(pos.z));
    return static_cast<std::int64_t>((x << 38) | ((z & 0x3FFFFFF) << 12) | (y & 0xFFF));
}

// Each field is moved to the top of the word and then shifted down arithmetically, which copies
// its own top bit as the sign: a y of 0xFFF comes back as -1. The field for x is at the top
// already.
BlockPos unpack_block_pos(std::int64_t packed) {
    const auto bits = static_cast<std::uint64_t>(packed);
    return BlockPos{static_cast<std::int32_t>(packed >> 38),
                    static_cast<std::int32_t>(static_cast<std::int64_t>(bits << 52) >> 52),
                    static_cast<std::int32_t>(static_cast<std::int64_t>(bits << 26) >> 38)};
}

DecodeResult<BlockPos> read_block_pos(PacketReader& in) {
    VELMORA_TRY_ASSIGN(std::int64_t packed, in.read_i64());
    return unpack_block_pos(packed);
}

void write_block_pos(PacketWriter& out, const BlockPos& pos) {
    out.write_i64(pack_block_pos(pos));
}

DecodeResult<GlobalPos> read_global_pos(PacketReader& in) {
    VELMORA_TRY_ASSIGN(Identifier dimension, read_identifier(in));
    VELMORA_TRY_ASSIGN(BlockPos pos, read_block_pos(in));
    return GlobalPos{std::move(dimension), pos};
}

void write_global_pos(PacketWriter& out, const GlobalPos& pos) {
    write_identifier(out, pos.dimension);
    write_block_pos(out, pos.pos);
}

// An absent position is the single flag byte, with nothing after it.
DecodeResult<std::optional<GlobalPos>> read_optional_global_pos(PacketReader& in) {
    VELMORA_TRY_ASSIGN(bool present, in.read_bool());
    if (!present) return std::optional<GlobalPos>();
    VELMORA_TRY_ASSIGN(GlobalPos pos, read_global_pos(in));
    return std::optional<GlobalPos>(std::move(pos));
}

void write_optional_global_pos(PacketWriter& out, const std::optional<GlobalPos>& pos) {
    out.write_bool(pos.has_value());
    if (pos) write_global_pos(out, *pos);
}

DecodeResult<Vec3d> read_vec3d(PacketReader& in) {
    VELMORA_TRY_ASSIGN(double x, in.read_f64());
    VELMORA_TRY_ASSIGN(double y, in.read_f64());
    VELMORA_TRY_ASSIGN(double z, in.read_f64());
    return Vec3d{x, y, z};
}

void write_vec3d(PacketWriter& out, const Vec3d& v) {
    out.write_f64(v.x);
    out.write_f64(v.y);
    out.write_f64(v.z);
}

DecodeResult<Vec3f> read_vec3f(PacketReader& in) {
    VELMORA_TRY_ASSIGN(float x, in.read_f32());
    VELMORA_TRY_ASSIGN(float y, in.read_f32());
    VELMORA_TRY_ASSIGN(float z, in.read_f32());
    return Vec3f{x, y, z};
}

void write_vec3f(PacketWriter& out, const Vec3f& v) {
    out.write_f32(v.x);
    out.write_f32(v.y);
    out.write_f32(v.z);
}

DecodeResult<Vec3i> read_vec3i(PacketReader& in) {
    VELMORA_TRY_ASSIGN(std::int32_t x, in.read_varint());
    VELMORA_TRY_ASSIGN(std::int32_t y, in.read_varint());
    VELMORA_TRY_ASSIGN(std::int32_t z, in.read_varint());
    return Vec3i{x, y, z};
}

void write_vec3i(PacketWriter& out, const Vec3i& v) {
    out.write_varint(v.x);
    out.write_varint(v.y);
    out.write_varint(v.z);
}

namespace {

// The largest scale the encoding can hold: two bits in the first byte and 32 in the VarInt, so 4 *
// (2^32 - 1) + 3 = 2^34 - 1.
constexpr double low_precision_max = 17179869183.0;
constexpr double low_precision_min_magnitude = 3.051944088384301e-05;  // 1/32766
constexpr std::uint64_t quantity_mask = 0x7FFF;

// Maps 0 to -scale, 16383 to 0 and 32766 to +scale. The fifteen-bit field could also hold 32767,
// which is capped so that the result never exceeds the scale.
double unpack_quantity(std::uint64_t q, double scale) {
    return (static_cast<double>(std::min<std::uint64_t>(q, 32766)) * 2.0 / 32766.0 - 1.0) * scale;
}

// The inverse of unpack_quantity. It relies on s being at least 1 and no smaller than the
// magnitude of c; the result then stays within 0 to 32766 and fits its fifteen bits.
std::uint64_t pack_quantity(double c, double s) {
    double q = std::round((c / s * 0.5 + 0.5) * 32766.0);
    return q <= 0 ? 0 : static_cast<std::uint64_t>(q);
}

// NaN is handled first because std::clamp would hand it on, and converting it to an integer is
// undefined. Infinities end up at the bounds.
double sanitise(double c) {
    if (std::isnan(c)) return 0;
    return std::clamp(c, -low_precision_max, low_precision_max);
}

}  // namespace

// A first byte of zero is the whole zero vector. Otherwise 48 bits follow the layout: scale bits 0
// to 1, a continuation flag at bit 2, then x, y and z from bits 3, 18 and 33. No other written
// vector starts with zero, as its scale is at least 1 and so sets one of the three low bits.
DecodeResult<Vec3d> read_low_precision_vec3(PacketReader& in) {
    VELMORA_TRY_ASSIGN(std::uint8_t b0, in.read_u8());
    if (b0 == 0) return Vec3d{};
    VELMORA_TRY_ASSIGN(std::uint8_t b1, in.read_u8());
    // The first two bytes are the lowest of the packed value, but the remaining four are a
    // big-endian word holding bits 16 to 47.
    VELMORA_TRY_ASSIGN(std::uint32_t w, in.read_u32_raw());
    const std::uint64_t packed =
        std::uint64_t{b0} | (std::uint64_t{b1} << 8) | (std::uint64_t{w} << 16);
    std::uint64_t scale = b0 & 3u;
    if (b0 & 4u) {
        VELMORA_TRY_ASSIGN(std::int32_t k, in.read_varint());
        // The VarInt holds the scale divided by four. It is widened as unsigned because large
        // scales arrive as negative numbers, and sign extension would spoil the sum.
        scale += 4 * std::uint64_t{static_cast<std::uint32_t>(k)};
    }
    const double s = static_cast<double>(scale);
    return Vec3d{unpack_quantity((packed >> 3) & quantity_mask, s),
                 unpack_quantity((packed >> 18) & quantity_mask, s),
                 unpack_quantity((packed >> 33) & quantity_mask, s)};
}

void write_low_precision_vec3(PacketWriter& out, const Vec3d& v) {
    const double x = sanitise(v.x), y = sanitise(v.y), z = sanitise(v.z);
    const double m = std::max({std::abs(x), std::abs(y), std::abs(z)});
    if (m < low_precision_min_magnitude) {
        out.write_u8(0);
        return;
    }
    // Rounding up keeps every component within the scale: a largest magnitude of 2.5 gives 3.
    const auto s = static_cast<std::uint64_t>(std::ceil(m));
    // A scale of 5 does not fit in two bits, so it is sent as 1 with the continuation flag, making
    // 5 here, and a trailing VarInt of 1.
    const std::uint64_t flags = s < 4 ? s : ((s & 3) | 4);
    const double sd = static_cast<double>(s);
    const std::uint64_t packed = flags | (pack_quantity(x, sd) << 3) |
                                 (pack_quantity(y, sd) << 18) | (pack_quantity(z, sd) << 33);
    out.write_u8(static_cast<std::uint8_t>(packed));
    out.write_u8(static_cast<std::uint8_t>(packed >> 8));
    out.write_i32(static_cast<std::int32_t>(static_cast<std::uint32_t>(packed >> 16)));
    // Comes after the six packed bytes, where the reader looks for it. The clamp in sanitise keeps
    // s >> 2 within 32 bits.
    if (s >= 4) out.write_varint(static_cast<std::int32_t>(static_cast<std::uint32_t>(s >> 2)));
}

DecodeResult<std::optional<std::int32_t>> read_optional_varint(PacketReader& in) {
    VELMORA_TRY_ASSIGN(bool present, in.read_bool());
    if (!present) return std::optional<std::int32_t>();
    VELMORA_TRY_ASSIGN(std::int32_t value, in.read_varint());
    return std::optional<std::int32_t>(value);
}

void write_optional_varint(PacketWriter& out, std::optional<std::int32_t> value) {
    out.write_bool(value.has_value());
    if (value) out.write_varint(*value);
}

// Zero means absent and any other value is the id plus one, so 5 reads as id 4. The subtraction is
// unsigned because the smallest int32 would overflow a signed one.
DecodeResult<std::optional<std::int32_t>> read_optional_id_plus_one(PacketReader& in) {
    VELMORA_TRY_ASSIGN(std::int32_t n, in.read_varint());
    if (n == 0) return std::optional<std::int32_t>();
    return std::optional<std::int32_t>(
        static_cast<std::int32_t>(static_cast<std::uint32_t>(n) - 1));
}

// An id of -1 is also written as 0 and would read back as absent.
void write_optional_id_plus_one(PacketWriter& out, std::optional<std::int32_t> value) {
    out.write_varint(value ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*value) + 1) : 0);
}

// Zero introduces an inline sound; any other value is a registry id plus one. The id is remapped
// here, so the SoundEvent already holds the mapped id.
DecodeResult<SoundEvent> read_sound_event(PacketReader& in) {
    VELMORA_TRY_ASSIGN(std::int32_t n, in.read_varint());
    if (n != 0) {
        const auto id = static_cast<std::int32_t>(static_cast<std::uint32_t>(n) - 1);
        const std::int32_t mapped = remap::sound_event(id);
        // No registry id is negative, and -1 (no counterpart) would be written back as the
        // 0 of an inline holder with no location after it.
        if (mapped < 0)
            return std::unexpected(
                DecodeError::from_str(fmt::format("unmapped sound event {}", id)));
        return SoundEvent{SoundEvent::Registry{mapped}};
    }
    VELMORA_TRY_ASSIGN(std::string location, in.read_string(identifier_max_units));
    VELMORA_TRY_ASSIGN(bool has_range, in.read_bool());
    std::optional<float> range;
    if (has_range) {
        VELMORA_TRY_ASSIGN(float r, in.read_f32());
        range = r;
    }
    return SoundEvent{SoundEvent::Inline{std::move(location), range}};
}

// Writes the registry id as held, without remapping, since read_sound_event has done that already.
// Mapping it a second time could turn it into a different sound.
void write_sound_event(PacketWriter& out, const SoundEvent& sound) {
    if (const auto* reg = std::get_if<SoundEvent::Registry>(&sound.holder)) {
        out.write_varint(static_cast<std::int32_t>(static_cast<std::uint32_t>(reg->id) + 1));
        return;
    }
    const auto& inl = std::get<SoundEvent::Inline>(sound.holder);
    out.write_varint(0);
    out.write_string(inl.location);
    out.write_bool(inl.fixed_range.has_value());
    if (inl.fixed_range) out.write_f32(*inl.fixed_range);
}

DecodeResult<VarIntBody> read_varint_body(PacketReader& in) {
    VELMORA_TRY_ASSIGN(std::int32_t value, in.read_varint());
    return VarIntBody{value};
}

void write_varint_body(PacketWriter& out, const VarIntBody& body) {
    out.write_varint(body.value);
}

// The VarInt has to come first, since its length decides where the byte lies.
DecodeResult<VarIntByteBody> read_varint_byte_body(PacketReader& in) {
    VELMORA_TRY_ASSIGN(std::int32_t value, in.read_varint());
    VELMORA_TRY_ASSIGN(std::uint8_t byte, in.read_u8());
    return VarIntByteBody{value, byte};
}

void write_varint_byte_body(PacketWriter& out, const VarIntByteBody& body) {
    out.write_varint(body.value);
    out.write_u8(body.byte);
}

DecodeResult<VarIntBoolBody> read_varint_bool_body(PacketReader& in) {
    VELMORA_TRY_ASSIGN(std::int32_t value, in.read_varint());
    VELMORA_TRY_ASSIGN(bool flag, in.read_bool());
    return VarIntBoolBody{value, flag};
}

void write_varint_bool_body(PacketWriter& out, const VarIntBoolBody& body) {
    out.write_varint(body.value);
    out.write_bool(body.flag);
}

}  // namespace velmora::protocol
