#include "velmora/protocol/utf8_lenient.hpp"

#include <cstring>

namespace velmora::protocol {
namespace {

constexpr bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

struct Scan {
    std::size_t valid = 0;    // length of the well-formed sequence here, or 0
    std::size_t invalid = 0;  // when not valid: the maximal ill-formed subpart, 0 if cut by the end
};

// One character at p (left > 0 bytes), by the table of well-formed UTF-8 byte sequences.
Scan scan(const std::uint8_t* p, std::size_t left) {
    const std::uint8_t lead = p[0];
    if (lead < 0x80) return {1, 0};
    std::size_t need = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {0, 1};
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (i == left) return {0, 0};
        const bool fits = i == 1 ? p[1] >= low && p[1] <= high : is_continuation(p[i]);
        if (!fits) return {0, i};
    }
    return {need, 0};
}

}  // namespace

std::string decode_utf8_lenient(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    std::size_t run = 0;  // start of the valid stretch not yet copied out
    while (i < n) {
        // Most text is ASCII: step over it eight bytes at a time.
        while (n - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i == n) break;
        const Scan here = scan(p + i, n - i);
        if (here.valid != 0) {
            i += here.valid;
            continue;
        }
        out.append(reinterpret_cast<const char*>(p + run), i - run);
        out.append("\xEF\xBF\xBD");
        std::size_t skip;
        if (n - i >= 2 && p[i] == 0xED && p[i + 1] >= 0xA0 && p[i + 1] <= 0xBF)
            skip = n - i >= 3 && is_continuation(p[i + 2]) ? 3 : 2;  // one surrogate, one mark
        else if (here.invalid != 0)
            skip = here.invalid;
        else
            skip = n - i;  // a sequence cut off by the end
        i += skip;
        run = i;
    }
    out.append(reinterpret_cast<const char*>(p + run), n - run);
    return out;
}

std::string decode_utf8_lenient(std::string_view bytes) {
    return decode_utf8_lenient(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace velmora::protocol
