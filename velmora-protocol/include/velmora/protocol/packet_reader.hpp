// A bounded cursor over one packet's bytes. Every read checks the bytes left before it
// touches or allocates anything, so hostile counts fail as a DecodeError instead of
// reserving memory. The reader owns nothing: slices it hands out borrow the caller's bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora/core/nbt.hpp"
#include "velmora/protocol/decode_error.hpp"

namespace velmora::protocol {

// A UUID as its 16 wire bytes: the most significant half first, each half big-endian.
using UuidBytes = std::array<std::uint8_t, 16>;

class PacketReader {
  public:
    PacketReader() = default;
    explicit PacketReader(std::span<const std::uint8_t> bytes)
        : data_(bytes.data()), size_(bytes.size()) {}

    [[nodiscard]] std::size_t position() const { return pos_; }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] std::size_t remaining() const { return size_ - pos_; }
    [[nodiscard]] bool at_end() const { return pos_ == size_; }

    [[nodiscard]] DecodeResult<std::uint8_t> read_u8();
    // The raw reads hand back the big-endian value; callers reinterpret it as signed or float.
    [[nodiscard]] DecodeResult<std::uint16_t> read_u16_raw();
    [[nodiscard]] DecodeResult<std::uint32_t> read_u32_raw();
    [[nodiscard]] DecodeResult<std::uint64_t> read_u64_raw();

    // Typed conveniences over the raw reads.
    [[nodiscard]] DecodeResult<bool> read_bool();  // any non-zero byte is true
    [[nodiscard]] DecodeResult<std::int8_t> read_i8();
    [[nodiscard]] DecodeResult<std::int16_t> read_i16();
    [[nodiscard]] DecodeResult<std::int32_t> read_i32();
    [[nodiscard]] DecodeResult<std::int64_t> read_i64();
    [[nodiscard]] DecodeResult<float> read_f32();
    [[nodiscard]] DecodeResult<double> read_f64();

    [[nodiscard]] DecodeResult<std::int32_t> read_varint();
    [[nodiscard]] DecodeResult<std::int64_t> read_varlong();

    // A VarInt count that must be non-negative and at most `maximum`.
    [[nodiscard]] DecodeResult<std::size_t> read_count(std::uint64_t maximum);
    // A list count bounded by the bytes left after the count itself: every element takes at
    // least one byte, so a larger count can never be filled.
    [[nodiscard]] DecodeResult<std::size_t> read_count_bounded_by_rest();

    [[nodiscard]] DecodeResult<std::vector<std::uint8_t>> read_byte_array(std::uint64_t maximum);
    [[nodiscard]] DecodeResult<std::vector<std::int64_t>> read_long_array();
    [[nodiscard]] DecodeResult<std::vector<std::int64_t>> read_fixed_long_array(std::size_t count);
    // A VarInt byte length, then UTF-8; at most `max_units` UTF-16 code units after decoding.
    [[nodiscard]] DecodeResult<std::string> read_string(std::size_t max_units);
    [[nodiscard]] DecodeResult<UuidBytes> read_uuid();
    // Network NBT (type byte, then the payload; no name), within 2 MiB, 262,144 tags and
    // depth 512. Type 0 reads as no value. On failure the position does not move.
    [[nodiscard]] DecodeResult<std::optional<core::NbtTag>> read_nbt();

    [[nodiscard]] DecodeResult<std::span<const std::uint8_t>> take(std::size_t n);
    // Everything from the position to the end; the position moves to the end.
    [[nodiscard]] std::span<const std::uint8_t> rest();
    // The bytes from `start` (clamped to the position) up to the position; nothing moves.
    [[nodiscard]] std::span<const std::uint8_t> tail_from(std::size_t start) const;

  private:
    [[nodiscard]] DecodeResult<const std::uint8_t*> advance(std::size_t n);

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t pos_ = 0;
};

// "needed {} bytes, {} left"
[[nodiscard]] DecodeError needed_bytes(std::size_t needed, std::size_t left);

}  // namespace velmora::protocol
