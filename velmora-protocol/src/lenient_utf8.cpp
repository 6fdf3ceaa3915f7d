#include "lenient_utf8.hpp"

#include <cstring>

namespace velmora::protocol::detail {
namespace {

constexpr bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the valid sequence starting at p, or 0 when invalid; `bad` is then the length
// of the maximal invalid subpart, or 0 when the input ends inside a valid prefix.
std::size_t valid_length(const std::uint8_t* p, std::size_t left, std::size_t& bad) {
    const std::uint8_t lead = p[0];
    std::size_t need;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= left) {
            bad = 0;  // ends inside a sequence that could still be valid
            return 0;
        }
        const std::uint8_t b = p[i];
        const bool ok = i == 1 ? (b >= lo && b <= hi) : is_continuation(b);
        if (!ok) {
            bad = i;
            return 0;
        }
    }
    return need;
}

}  // namespace

std::string lenient_utf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    std::size_t run = 0;  // start of the valid run not yet copied
    while (i < n) {
        // ASCII fast path, eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        std::size_t bad = 0;
        const std::size_t len = valid_length(p + i, n - i, bad);
        if (len != 0) {
            i += len;
            continue;
        }
        out.append(reinterpret_cast<const char*>(p + run), i - run);
        out.append("\xEF\xBF\xBD");
        std::size_t skip;
        if (n - i >= 2 && p[i] == 0xED && p[i + 1] >= 0xA0 && p[i + 1] <= 0xBF) {
            skip = (n - i >= 3 && is_continuation(p[i + 2])) ? 3 : 2;
        } else if (bad != 0) {
            skip = bad;
        } else {
            skip = n - i;
        }
        i += skip;
        run = i;
    }
    out.append(reinterpret_cast<const char*>(p + run), n - run);
    return out;
}

}  // namespace velmora::protocol::detail
