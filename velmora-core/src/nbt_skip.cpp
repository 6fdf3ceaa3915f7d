// skip_nbt_payload: steps over one payload without building it, telling a complete value
// from one cut short by the end of the input and from one that can never be valid. The
// chunk prune uses it on data that may still be arriving. Walked with an explicit stack.
#include <limits>
#include <vector>

#include "nbt_wire.hpp"
#include "velmora/core/nbt_codec.hpp"

namespace velmora::core {

namespace {

// A value at depth 512 is still stepped over and one at 513 is Malformed, counting from the depth
// the caller passes in.
constexpr std::uint64_t MAX_SKIP_DEPTH = 512;

// A container still open. Only lists use element_type and remaining; a compound stores zeros there
// because its end is marked by a zero type byte.
struct Level {
    bool is_list;
    std::uint8_t element_type;
    std::uint64_t remaining;
    std::uint64_t depth;
};

// Comparing with the bytes left, rather than adding size to position, cannot wrap. The first test
// keeps the subtraction from going below zero.
bool have(const NbtCursor& c, std::uint64_t size) {
    return c.position <= c.input.size() && size <= c.input.size() - c.position;
}

// One value: scalars, arrays and strings are stepped over; containers push a level.
SkipOutcome one(NbtCursor& c, std::uint8_t type, std::uint64_t depth, std::vector<Level>& levels) {
    using nbt_detail::load_u16;
    using nbt_detail::load_u32;
    // Both checks need no input, so a bad type or too deep a value is Malformed even when no
    // payload byte has arrived.
    if (depth > MAX_SKIP_DEPTH || type < 1 || type > 12) return SkipOutcome::Malformed;
    switch (type) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6: {
            const std::uint64_t size = nbt_detail::min_payload(type);
            // A position that would wrap past 64 bits is Malformed, because no further input could
            // complete it.
            if (c.position > std::numeric_limits<std::uint64_t>::max() - size)
                return SkipOutcome::Malformed;
            if (!have(c, size)) return SkipOutcome::NeedMore;
            c.position += size;
            return SkipOutcome::Complete;
        }
        case 7:
        case 11:
        case 12: {
            if (!have(c, 4)) return SkipOutcome::NeedMore;
            const std::uint32_t raw = load_u32(c.input.data() + c.position);
            c.position += 4;
            // The length is a signed 32-bit number on the wire, so a set top bit means a negative
            // length.
            if ((raw & 0x80000000U) != 0) return SkipOutcome::Malformed;
            // The ULL factors make the product 64-bit: 0x7FFFFFFF longs need 17179869176 bytes,
            // which would not fit in 32 bits.
            const std::uint64_t size = raw * (type == 7 ? 1ULL : type == 11 ? 4ULL : 8ULL);
            if (c.position > std::numeric_limits<std::uint64_t>::max() - size)
                return SkipOutcome::Malformed;
            if (!have(c, size)) return SkipOutcome::NeedMore;
            c.position += size;
            return SkipOutcome::Complete;
        }
        case 8: {
            if (!have(c, 2)) return SkipOutcome::NeedMore;
            const std::uint64_t size = load_u16(c.input.data() + c.position);
            c.position += 2;
            if (!have(c, size)) return SkipOutcome::NeedMore;
            c.position += size;
            return SkipOutcome::Complete;
        }
        case 9: {
            if (!have(c, 5)) return SkipOutcome::NeedMore;
            const std::uint8_t element_type = c.input[c.position];
            const std::uint32_t raw = load_u32(c.input.data() + c.position + 1);
            c.position += 5;
            if ((raw & 0x80000000U) != 0) return SkipOutcome::Malformed;
            // The element type is checked only when an element is read, so an empty list completes
            // with any type byte, while a list of one element of type 0 is Malformed.
            levels.push_back({true, element_type, raw, depth});
            return SkipOutcome::Complete;
        }
        default:  // 10
            levels.push_back({false, 0, 0, depth});
            return SkipOutcome::Complete;
    }
}

}  // namespace

// The cursor is not put back on NeedMore and the open levels are lost, so a retry has to begin
// again from a start position the caller saved.
SkipOutcome skip_nbt_payload(NbtCursor& cursor, std::uint8_t type, std::uint64_t depth) {
    std::vector<Level> levels;
    SkipOutcome outcome = one(cursor, type, depth, levels);
    while (outcome == SkipOutcome::Complete && !levels.empty()) {
        Level& level = levels.back();
        if (level.is_list) {
            if (level.remaining == 0) {
                levels.pop_back();
                continue;
            }
            --level.remaining;
            // Type and depth are copied out first because one() may push to the vector, which can
            // move its storage and leave the level reference dangling.
            const std::uint8_t t = level.element_type;
            const std::uint64_t d = level.depth + 1;
            outcome = one(cursor, t, d, levels);
            continue;
        }
        if (!have(cursor, 1)) return SkipOutcome::NeedMore;
        const std::uint8_t t = cursor.input[cursor.position];
        cursor.position += 1;
        if (t == 0) {
            levels.pop_back();
            continue;
        }
        if (!have(cursor, 2)) return SkipOutcome::NeedMore;
        const std::uint64_t size = nbt_detail::load_u16(cursor.input.data() + cursor.position);
        cursor.position += 2;
        // The name is stepped over undecoded, and the entry's type is judged only after it, so an
        // invalid type with an unfinished name gives NeedMore first.
        if (!have(cursor, size)) return SkipOutcome::NeedMore;
        cursor.position += size;
        const std::uint64_t d = level.depth + 1;
        outcome = one(cursor, t, d, levels);
    }
    return outcome;
}

}  // namespace velmora::core
