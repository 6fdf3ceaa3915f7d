// PacketReader: bounded reads of every field type.
#include "velmora/protocol/packet_reader.hpp"

#include <bit>
#include <cstring>
#include <limits>

#include "velmora/core/nbt_codec.hpp"
#include "velmora/core/try.hpp"
#include "velmora/protocol/utf8_lenient.hpp"

namespace velmora::protocol {
namespace {

// Shifts what was gathered so far up by eight bits and adds the next byte, so 01 02 reads as
// 0x0102 on a host of either byte order. There is no bounds check here; the caller must already
// know that sizeof(T) bytes are readable at p.
template <typename T>
T load_be(const std::uint8_t* p) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | p[i]);
    return value;
}

// UTF-16 units of valid UTF-8: continuation bytes count 0, four-byte leads count 2.
std::size_t utf16_units(const std::string& text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x80) {
            ++units;
        } else if (b >= 0xF0) {
            // A four-byte sequence encodes a code point above U+FFFF, which UTF-16 stores as a
            // surrogate pair.
            units += 2;
        } else if (b >= 0xC0) {
            ++units;
        }
    }
    return units;
}

}  // namespace

DecodeError needed_bytes(std::size_t needed, std::size_t left) {
    return DecodeError{fmt::format("needed {} bytes, {} left", needed, left), std::nullopt};
}

// Checks before it moves, so a failed call leaves pos_ where it was. Comparing n with remaining()
// rather than adding it to pos_ keeps a huge n from wrapping round. The pointer returned borrows
// the packet's own buffer, and n of zero succeeds even at the end.
DecodeResult<const std::uint8_t*> PacketReader::advance(std::size_t n) {
    if (remaining() < n) return std::unexpected(needed_bytes(n, remaining()));
    const std::uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
}

DecodeResult<std::uint8_t> PacketReader::read_u8() {
    if (pos_ == size_) return std::unexpected(needed_bytes(1, 0));
    return data_[pos_++];
}

DecodeResult<std::uint16_t> PacketReader::read_u16_raw() {
    VELMORA_TRY_ASSIGN(const auto* p, advance(2));
    return load_be<std::uint16_t>(p);
}

DecodeResult<std::uint32_t> PacketReader::read_u32_raw() {
    VELMORA_TRY_ASSIGN(const auto* p, advance(4));
    return load_be<std::uint32_t>(p);
}

DecodeResult<std::uint64_t> PacketReader::read_u64_raw() {
    VELMORA_TRY_ASSIGN(const auto* p, advance(8));
    return load_be<std::uint64_t>(p);
}

// Every nonzero byte counts as true, so 2 is accepted just like 1.
DecodeResult<bool> PacketReader::read_bool() {
    VELMORA_TRY_ASSIGN(const auto b, read_u8());
    return b != 0;
}

DecodeResult<std::int8_t> PacketReader::read_i8() {
    VELMORA_TRY_ASSIGN(const auto b, read_u8());
    return static_cast<std::int8_t>(b);
}

DecodeResult<std::int16_t> PacketReader::read_i16() {
    VELMORA_TRY_ASSIGN(const auto v, read_u16_raw());
    return static_cast<std::int16_t>(v);
}

DecodeResult<std::int32_t> PacketReader::read_i32() {
    VELMORA_TRY_ASSIGN(const auto v, read_u32_raw());
    return static_cast<std::int32_t>(v);
}

DecodeResult<std::int64_t> PacketReader::read_i64() {
    VELMORA_TRY_ASSIGN(const auto v, read_u64_raw());
    return static_cast<std::int64_t>(v);
}

// The bits are reinterpreted, not converted, so infinities and NaNs arrive as the sender encoded
// them.
DecodeResult<float> PacketReader::read_f32() {
    VELMORA_TRY_ASSIGN(const auto v, read_u32_raw());
    return std::bit_cast<float>(v);
}

DecodeResult<double> PacketReader::read_f64() {
    VELMORA_TRY_ASSIGN(const auto v, read_u64_raw());
    return std::bit_cast<double>(v);
}

// Each byte carries seven bits, lowest group first, and its high bit says that another byte
// follows: AC 02 is 0x2C + (2 << 7) = 300. Negative values use all five bytes. Bytes read before
// an error stay consumed.
DecodeResult<std::int32_t> PacketReader::read_varint() {
    std::uint32_t value = 0;
    for (int k = 0; k < 5; ++k) {
        if (pos_ == size_) return std::unexpected(needed_bytes(1, 0));
        const std::uint8_t b = data_[pos_++];
        // The fifth byte has to be the last, so a continuation bit here is an error. FF FF FF FF
        // 0F passes and gives -1.
        if (k == 4) {
            if (b & 0x80) return std::unexpected(DecodeError::from_str("VarInt too big"));
            // Only the low four bits fit; the rest of the fifth byte is dropped.
            value |= static_cast<std::uint32_t>(b) << 28;
            break;
        }
        value |= static_cast<std::uint32_t>(b & 0x7F) << (7 * k);
        if (!(b & 0x80)) break;
    }
    return static_cast<std::int32_t>(value);
}

// The same scheme as read_varint over 64 bits, with at most ten bytes.
DecodeResult<std::int64_t> PacketReader::read_varlong() {
    std::uint64_t value = 0;
    for (int k = 0; k < 10; ++k) {
        if (pos_ == size_) return std::unexpected(needed_bytes(1, 0));
        const std::uint8_t b = data_[pos_++];
        if (k == 9) {
            if (b & 0x80) return std::unexpected(DecodeError::from_str("VarLong too big"));
            // Nine bytes have already filled 63 bits, so only the lowest bit of the tenth survives
            // the shift.
            value |= static_cast<std::uint64_t>(b) << 63;
            break;
        }
        value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * k);
        if (!(b & 0x80)) break;
    }
    return static_cast<std::int64_t>(value);
}

// The sign is tested before the cast because -1 would become the largest 64-bit value, which a
// maximum of that same size, as read_string can pass, would let through.
DecodeResult<std::size_t> PacketReader::read_count(std::uint64_t maximum) {
    VELMORA_TRY_ASSIGN(const std::int32_t v, read_varint());
    if (v < 0)
        return std::unexpected(DecodeError{fmt::format("negative count {}", v), std::nullopt});
    if (static_cast<std::uint64_t>(v) > maximum)
        return std::unexpected(DecodeError{
            fmt::format("{} elements is more than allowed {}", v, maximum), std::nullopt});
    return static_cast<std::size_t>(v);
}

// For elements of at least one byte each. The limit is taken after the count has been read, so a
// count of 10 with 9 bytes left is refused before a caller can size anything by it.
DecodeResult<std::size_t> PacketReader::read_count_bounded_by_rest() {
    VELMORA_TRY_ASSIGN(const std::int32_t v, read_varint());
    if (v < 0)
        return std::unexpected(DecodeError{fmt::format("negative count {}", v), std::nullopt});
    if (static_cast<std::uint64_t>(v) > remaining())
        return std::unexpected(DecodeError{
            fmt::format("{} elements is more than allowed {}", v, remaining()), std::nullopt});
    return static_cast<std::size_t>(v);
}

// A count within the maximum can still run past the packet; advance catches that before the vector
// is allocated.
DecodeResult<std::vector<std::uint8_t>> PacketReader::read_byte_array(std::uint64_t maximum) {
    VELMORA_TRY_ASSIGN(const std::size_t n, read_count(maximum));
    VELMORA_TRY_ASSIGN(const auto* p, advance(n));
    return std::vector<std::uint8_t>(p, p + n);
}

DecodeResult<std::vector<std::int64_t>> PacketReader::read_long_array() {
    // The limit is worked out before the count itself is consumed, so it can be slightly generous.
    // With 8 bytes left, a one-byte count of 1 passes here and then fails in read_i64, which has
    // only 7.
    VELMORA_TRY_ASSIGN(const std::size_t count, read_count(remaining() / 8));
    std::vector<std::int64_t> values;
    for (std::size_t i = 0; i < count; ++i) {
        VELMORA_TRY_ASSIGN(const auto v, read_i64());
        values.push_back(v);
    }
    return values;
}

// The count comes from the caller, not from the packet. Dividing the remaining bytes avoids
// overflow in 8 * count, and this one check covers the whole loop, which reads directly and moves
// pos_ once at the end.
DecodeResult<std::vector<std::int64_t>> PacketReader::read_fixed_long_array(std::size_t count) {
    if (count > remaining() / 8)
        return std::unexpected(DecodeError::from_str("fixed long array past the end"));
    std::vector<std::int64_t> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = static_cast<std::int64_t>(load_be<std::uint64_t>(data_ + pos_ + 8 * i));
    pos_ += 8 * count;
    return values;
}

// The length on the wire is in bytes, while max_units counts UTF-16 units. A unit needs at most
// three bytes of UTF-8, as a four-byte character makes two units, so a limit of 16 admits up to 48
// bytes. The exact test follows on the decoded text.
DecodeResult<std::string> PacketReader::read_string(std::size_t max_units) {
    // The product saturates rather than wrapping, so a very large limit stays large.
    const std::uint64_t max_bytes = max_units > std::numeric_limits<std::uint64_t>::max() / 3
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : static_cast<std::uint64_t>(max_units) * 3;
    VELMORA_TRY_ASSIGN(const std::size_t n, read_count(max_bytes));
    VELMORA_TRY_ASSIGN(const auto* p, advance(n));
    std::string text = decode_utf8_lenient(std::span<const std::uint8_t>(p, n));
    // Each unit takes at least one byte, so a short string needs no count.
    if (text.size() > max_units && utf16_units(text) > max_units)
        return std::unexpected(
            DecodeError{fmt::format("string longer than {} chars", max_units), std::nullopt});
    return text;
}

DecodeResult<UuidBytes> PacketReader::read_uuid() {
    VELMORA_TRY_ASSIGN(const auto* p, advance(16));
    UuidBytes uuid;
    std::memcpy(uuid.data(), p, 16);
    return uuid;
}

// An End tag, the format's way of sending nothing, comes back as an empty optional, whereas
// running out of input is an error.
DecodeResult<std::optional<core::NbtTag>> PacketReader::read_nbt() {
    if (pos_ == size_)
        return std::unexpected(DecodeError::from_str(
            fmt::format("NBT: {}", core::NbtError{"truncated input", 0}.text())));
    auto value =
        core::read_network_nbt({data_ + pos_, size_ - pos_}, core::NBT_NETWORK_READ_LIMITS);
    if (!value)
        return std::unexpected(DecodeError::from_str(fmt::format("NBT: {}", value.error().text())));
    // Moves only after a successful parse, and only by what the parser used, so the fields after
    // the tag can still be read.
    pos_ += static_cast<std::size_t>(value->consumed);
    if (value->value.type() == core::NbtType::End) return std::optional<core::NbtTag>{};
    return std::optional<core::NbtTag>{std::move(value->value)};
}

// The span views the packet's buffer without copying, so it must not outlive that buffer.
DecodeResult<std::span<const std::uint8_t>> PacketReader::take(std::size_t n) {
    VELMORA_TRY_ASSIGN(const auto* p, advance(n));
    return std::span<const std::uint8_t>(p, n);
}

std::span<const std::uint8_t> PacketReader::rest() {
    const std::span<const std::uint8_t> out(data_ + pos_, size_ - pos_);
    pos_ = size_;
    return out;
}

// Gives the bytes already read since start, for copying a field through unchanged. A start beyond
// the current position is pulled back to it, which yields an empty span instead of a wrapped
// length.
std::span<const std::uint8_t> PacketReader::tail_from(std::size_t start) const {
    const std::size_t from = start > pos_ ? pos_ : start;
    return {data_ + from, pos_ - from};
}

}  // namespace velmora::protocol
