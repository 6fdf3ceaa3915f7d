// The out-of-line parts of the wire layer: the slow varint near the end of the input, keys,
// skipping and the error texts.
#include "wire_decoder.hpp"

#include <fmt/format.h>

namespace velmora::capture::wire {

// Reads protobuf wire data from a cursor, pos_, that moves forward as values are accepted, and
// words the errors. A field starts with read_key, whose number and type tell the caller what to
// read or pass to skip. A failure stores its description in failure_ and returns false, which
// callers hand straight up; text() later joins it with the gathered context.
std::string_view wire_type_name(WireType type) {
    switch (type) {
        case WireType::Varint:
            return "Varint";
        case WireType::SixtyFourBit:
            return "SixtyFourBit";
        case WireType::LengthDelimited:
            return "LengthDelimited";
        case WireType::StartGroup:
            return "StartGroup";
        case WireType::EndGroup:
            return "EndGroup";
        case WireType::ThirtyTwoBit:
            return "ThirtyTwoBit";
    }
    return "?";
}

// 2097152 gives "2 MiB", while 65536 and 1536 stay in bytes.
std::string limit_text(std::size_t bytes) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    if (bytes >= mib && bytes % mib == 0) return fmt::format("{} MiB", bytes / mib);
    return fmt::format("{} bytes", bytes);
}

std::string Failure::text() const {
    // The memory limit is no decoding fault, so its message stands alone, without prefix or
    // context.
    if (over_memory_limit) return description;
    std::string out = "failed to decode Protobuf message: ";
    // The pairs are printed in stored order, innermost first, as in "HealthSample.tps:
    // Capture.health: ".
    for (const auto& [record, field] : context)
        fmt::format_to(std::back_inserter(out), "{}.{}: ", record, field);
    out += description;
    return out;
}

bool Decoder::wrong_wire_type(WireType got, WireType expected) {
    return fail(fmt::format("invalid wire type: {} (expected {})", wire_type_name(got),
                            wire_type_name(expected)));
}

// Used when fewer than 10 bytes are left, so it stops at the end of the input. Bytes carry seven
// bits each, lowest first: ac 02 gives 44 + (2 << 7) = 300. A varint that is cut short fails and
// leaves pos_ where it was.
bool Decoder::read_varint_slow(std::uint64_t& value) {
    std::uint64_t result = 0;
    const std::size_t available = left();
    for (std::size_t i = 0; i < 10 && i < available; ++i) {
        const std::uint8_t byte = pos_[i];
        if (i == 9 && byte > 1) return fail("invalid varint");
        result |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
        if (byte < 0x80) {
            pos_ += i + 1;
            value = result;
            return true;
        }
    }
    return fail("invalid varint");
}

// The low three bits are the wire type and the rest is the field number: 0x1a is field 3,
// LengthDelimited. The wire type is checked before the number, so 0x07 is reported as wire type 7
// and not as tag 0. End-group keys pass, and the caller decides whether one fits.
bool Decoder::read_key(std::uint32_t& number, WireType& type) {
    std::uint64_t key = 0;
    if (!read_varint(key)) return false;
    if (key > 0xffff'ffffu) return fail(fmt::format("invalid key value: {}", key));
    const auto wire = static_cast<std::uint8_t>(key & 7);
    if (wire > 5) return fail(fmt::format("invalid wire type value: {}", wire));
    number = static_cast<std::uint32_t>(key >> 3);
    if (number == 0) return fail("invalid tag value: 0");
    type = static_cast<WireType>(wire);
    return true;
}

bool Decoder::skip(WireType type, std::uint32_t number, int budget) {
    // Each field inside a group gets one less than the group itself. A budget of 100 therefore
    // allows 100 nested empty groups, and the innermost can read its end key but hold no field.
    if (budget <= 0) return fail("recursion limit reached");
    switch (type) {
        case WireType::Varint: {
            std::uint64_t ignored = 0;
            return read_varint(ignored);
        }
        case WireType::SixtyFourBit:
            if (left() < 8) return fail("buffer underflow");
            pos_ += 8;
            return true;
        case WireType::ThirtyTwoBit:
            if (left() < 4) return fail("buffer underflow");
            pos_ += 4;
            return true;
        case WireType::LengthDelimited: {
            std::size_t length = 0;
            if (!read_length(length)) return false;
            // read_length has already checked that this many bytes are left.
            pos_ += length;
            return true;
        }
        case WireType::StartGroup:
            for (;;) {
                std::uint32_t inner_number = 0;
                WireType inner_type{};
                if (!read_key(inner_number, inner_type)) return false;
                if (inner_type == WireType::EndGroup) {
                    // The end key has to carry the number of the group being skipped, so an inner
                    // group cannot be closed by the key of an outer one.
                    if (inner_number != number) return fail("unexpected end group tag");
                    return true;
                }
                if (!skip(inner_type, inner_number, budget - 1)) return false;
            }
        case WireType::EndGroup:
            return fail("unexpected end group tag");
    }
    // read_key lets no wire type above 5 through, so its results do not reach this line.
    return fail("invalid wire type value: 6");
}

bool Decoder::over_memory_limit() {
    failure_.over_memory_limit = true;
    // Names the whole limit, not what was left of it when the charge was refused.
    return fail(
        fmt::format("the decoded capture would take more than {} of memory, the most "
                    "that is allowed",
                    limit_text(memory_limit_)));
}

}  // namespace velmora::capture::wire
