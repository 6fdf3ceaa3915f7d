// The Protocol Buffers wire layer of the capture reader: varints, keys, fixed-width values,
// lengths and the skipping of fields a record does not define. Every length and fixed-width
// read is measured against the bytes left in the whole input, never against the enclosing
// record, so a nested record that overruns its own length is only caught once its bytes are
// used up. Failures are kept in the decoder (the hot path returns a bool) together with the
// context pairs that the record decoders add on the way out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::capture::wire {

enum class WireType : std::uint8_t {
    Varint = 0,
    SixtyFourBit = 1,
    LengthDelimited = 2,
    StartGroup = 3,
    EndGroup = 4,
    ThirtyTwoBit = 5,
};

[[nodiscard]] std::string_view wire_type_name(WireType type);

// A size limit for messages: "N MiB" when it is whole MiB, else "N bytes".
[[nodiscard]] std::string limit_text(std::size_t bytes);

// What failed: the description, and (record, field) pairs innermost first.
struct Failure {
    std::vector<std::pair<std::string_view, std::string_view>> context;
    std::string description;
    bool over_memory_limit = false;  // our own limit, not a fault of the wire format

    [[nodiscard]] std::string text() const;
};

class Decoder {
  public:
    Decoder(const std::uint8_t* begin, const std::uint8_t* end, std::size_t memory_limit)
        : pos_(begin), end_(end), memory_left_(memory_limit), memory_limit_(memory_limit) {}

    [[nodiscard]] const std::uint8_t* position() const { return pos_; }
    [[nodiscard]] std::size_t left() const { return static_cast<std::size_t>(end_ - pos_); }
    [[nodiscard]] Failure& failure() { return failure_; }

    bool fail(std::string description) {
        failure_.description = std::move(description);
        return false;
    }
    bool wrong_wire_type(WireType got, WireType expected);

    // At most 10 bytes, the tenth 0 or 1.
    bool read_varint(std::uint64_t& value) {
        if (left() >= 10) return read_varint_unchecked(value);
        return read_varint_slow(value);
    }
    bool read_key(std::uint32_t& number, WireType& type);
    bool read_fixed32(std::uint32_t& value) {
        if (left() < 4) return fail("buffer underflow");
        value = static_cast<std::uint32_t>(pos_[0]) | static_cast<std::uint32_t>(pos_[1]) << 8 |
                static_cast<std::uint32_t>(pos_[2]) << 16 |
                static_cast<std::uint32_t>(pos_[3]) << 24;
        pos_ += 4;
        return true;
    }
    bool read_fixed64(std::uint64_t& value) {
        if (left() < 8) return fail("buffer underflow");
        value = 0;
        for (int i = 7; i >= 0; --i) value = value << 8 | pos_[i];
        pos_ += 8;
        return true;
    }
    // A length varint that must fit in what is left; the bytes are not consumed.
    bool read_length(std::size_t& length) {
        std::uint64_t value = 0;
        if (!read_varint(value)) return false;
        if (value > left()) return fail("buffer underflow");
        length = static_cast<std::size_t>(value);
        return true;
    }
    // Takes `length` bytes already checked by read_length.
    const std::uint8_t* take(std::size_t length) {
        const auto* start = pos_;
        pos_ += length;
        return start;
    }
    // Skips one field the record does not define; budget 0 is too deep.
    bool skip(WireType type, std::uint32_t number, int budget);

    // Counts memory the decoded records take, so a small input cannot make us hold far more.
    bool charge(std::size_t bytes) {
        if (bytes > memory_left_) return over_memory_limit();
        memory_left_ -= bytes;
        return true;
    }

  private:
    bool read_varint_unchecked(std::uint64_t& value) {
        std::uint64_t result = 0;
        for (int i = 0; i < 9; ++i) {
            const std::uint8_t byte = pos_[i];
            result |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
            if (byte < 0x80) {
                pos_ += i + 1;
                value = result;
                return true;
            }
        }
        if (pos_[9] > 1) return fail("invalid varint");
        value = result | static_cast<std::uint64_t>(pos_[9]) << 63;
        pos_ += 10;
        return true;
    }
    bool read_varint_slow(std::uint64_t& value);
    bool over_memory_limit();

    const std::uint8_t* pos_;
    const std::uint8_t* end_;
    std::size_t memory_left_;
    std::size_t memory_limit_;
    Failure failure_;
};

}  // namespace velmora::capture::wire
