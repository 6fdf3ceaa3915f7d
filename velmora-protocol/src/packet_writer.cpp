// PacketWriter: the writes mirroring PacketReader.
#include "velmora/protocol/packet_writer.hpp"

#include <bit>

#include "velmora/core/nbt_codec.hpp"
#include "velmora/core/try.hpp"

namespace velmora::protocol {
namespace {

// Appends the highest byte first, so 0x0102 becomes 01 02. Callers pass unsigned types, casting or
// bit-casting signed and floating values beforehand, so that the shifts work on plain bits.
template <typename T>
void store_be(std::vector<std::uint8_t>& out, T value) {
    const std::size_t at = out.size();
    out.resize(at + sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * (sizeof(T) - 1 - i)));
}

}  // namespace

// Works on the unsigned form so that the shift brings in zeros and the loop ends for negative
// values too. 300 is written as AC 02, and -1 takes five bytes.
void PacketWriter::write_varint(std::int32_t value) {
    auto u = static_cast<std::uint32_t>(value);
    while (u >= 0x80) {
        bytes_.push_back(static_cast<std::uint8_t>((u & 0x7F) | 0x80));
        u >>= 7;
    }
    bytes_.push_back(static_cast<std::uint8_t>(u));
}

// As write_varint, but a negative value takes ten bytes.
void PacketWriter::write_varlong(std::int64_t value) {
    auto u = static_cast<std::uint64_t>(value);
    while (u >= 0x80) {
        bytes_.push_back(static_cast<std::uint8_t>((u & 0x7F) | 0x80));
        u >>= 7;
    }
    bytes_.push_back(static_cast<std::uint8_t>(u));
}

void PacketWriter::write_i16(std::int16_t value) {
    store_be(bytes_, static_cast<std::uint16_t>(value));
}
void PacketWriter::write_u16(std::uint16_t value) {
    store_be(bytes_, value);
}
void PacketWriter::write_i32(std::int32_t value) {
    store_be(bytes_, static_cast<std::uint32_t>(value));
}
void PacketWriter::write_i64(std::int64_t value) {
    store_be(bytes_, static_cast<std::uint64_t>(value));
}
void PacketWriter::write_f32(float value) {
    store_be(bytes_, std::bit_cast<std::uint32_t>(value));
}
void PacketWriter::write_f64(double value) {
    store_be(bytes_, std::bit_cast<std::uint64_t>(value));
}

void PacketWriter::write_byte_array(std::span<const std::uint8_t> bytes) {
    write_varint(static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes.size())));
    write_bytes(bytes);
}

// The length prefix counts bytes, not characters, which is what read_string expects.
void PacketWriter::write_string(std::string_view text) {
    write_byte_array({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void PacketWriter::write_long_array(std::span<const std::int64_t> values) {
    write_varint(static_cast<std::int32_t>(static_cast<std::uint32_t>(values.size())));
    bytes_.reserve(bytes_.size() + values.size() * 8);
    for (const std::int64_t v : values) write_i64(v);
}

void PacketWriter::write_uuid(const UuidBytes& uuid) {
    write_bytes(uuid);
}

// If encoding fails, a lone zero byte is written: the End tag, which read_nbt returns as an empty
// optional. The fields that follow therefore stay aligned.
void PacketWriter::write_nbt(const core::NbtTag& value) {
    const auto encoded = core::write_network_nbt(value, core::NBT_NETWORK_WRITE_LIMITS);
    if (!encoded) {
        bytes_.push_back(0);
        return;
    }
    write_bytes(*encoded);
}

void PacketWriter::write_bytes(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

// A packet whose leading VarInt cannot be read is returned unchanged. Otherwise the body is copied
// out, since the reader's span points into the packet.
std::vector<std::uint8_t> strip_packet_id(std::vector<std::uint8_t> packet) {
    PacketReader reader(packet);
    if (!reader.read_varint()) return packet;
    const auto body = reader.rest();
    return std::vector<std::uint8_t>(body.begin(), body.end());
}

// Parses the mask only to learn its kind and where it ends, then copies the bytes just read. The
// output thus matches the input exactly, even for a VarInt written longer than needed. Only kind 2
// carries bits, and a failed read leaves out untouched.
DecodeResult<FilterMaskCopy> copy_filter_mask_through(PacketReader& in, PacketWriter& out) {
    const std::size_t start = in.position();
    FilterMaskCopy mask;
    VELMORA_TRY_ASSIGN(mask.kind, in.read_varint());
    if (mask.kind == 2) {
        VELMORA_TRY_ASSIGN(mask.bits, in.read_long_array());
    }
    out.write_bytes(in.tail_from(start));
    return mask;
}

}  // namespace velmora::protocol
