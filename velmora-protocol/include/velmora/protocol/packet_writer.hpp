// The growable byte vector every packet is encoded into: the exact mirror of PacketReader.
// Writing never fails; encoders append fields in wire order and check no lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/protocol/packet_reader.hpp"

namespace velmora::protocol {

class PacketWriter {
  public:
    PacketWriter() = default;
    explicit PacketWriter(std::vector<std::uint8_t> initial) : bytes_(std::move(initial)) {}

    void reserve(std::size_t n) { bytes_.reserve(n); }

    void write_u8(std::uint8_t value) { bytes_.push_back(value); }
    void write_bool(bool value) { bytes_.push_back(value ? 1 : 0); }
    void write_varint(std::int32_t value);
    void write_varlong(std::int64_t value);
    void write_i16(std::int16_t value);
    void write_u16(std::uint16_t value);
    void write_i32(std::int32_t value);
    void write_i64(std::int64_t value);
    void write_f32(float value);
    void write_f64(double value);
    // VarInt byte count, then the bytes.
    void write_byte_array(std::span<const std::uint8_t> bytes);
    // A string is its UTF-8 bytes written as a byte array.
    void write_string(std::string_view text);
    // VarInt element count, then each element as 8 big-endian bytes.
    void write_long_array(std::span<const std::int64_t> values);
    void write_uuid(const UuidBytes& uuid);
    // Network NBT within 64 MiB, 1,000,000 tags and depth 512; a value the encoder refuses
    // is written as the single End byte 0, so the packet stays well formed.
    void write_nbt(const core::NbtTag& value);
    // Raw bytes with no prefix.
    void write_bytes(std::span<const std::uint8_t> bytes);

    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    [[nodiscard]] std::size_t size() const { return bytes_.size(); }
    [[nodiscard]] std::vector<std::uint8_t> into_bytes() && { return std::move(bytes_); }

  private:
    std::vector<std::uint8_t> bytes_;
};

// The body of an encoded packet (VarInt id, then body) without its id; the input
// unchanged when the id cannot be read.
[[nodiscard]] std::vector<std::uint8_t> strip_packet_id(std::vector<std::uint8_t> packet);

// A chat filter mask as it was read, for the field-by-field rewriters.
struct FilterMaskCopy {
    std::int32_t kind = 0;
    std::vector<std::int64_t> bits;  // empty unless kind is 2
};

// Reads a filter mask (VarInt kind; kind 2 carries a long array) and appends to `out`
// exactly the bytes the read consumed; nothing is appended after a failure.
[[nodiscard]] DecodeResult<FilterMaskCopy> copy_filter_mask_through(PacketReader& in,
                                                                    PacketWriter& out);

}  // namespace velmora::protocol
