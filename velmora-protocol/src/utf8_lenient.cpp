// Java's lenient reading of UTF-8 bytes, with a fast path over ASCII.
#include "velmora/protocol/utf8_lenient.hpp"

#include <cstring>

#include "velmora/core/utf8.hpp"

namespace velmora::protocol {

std::string decode_utf8_lenient(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    const std::string_view text(reinterpret_cast<const char*>(p), n);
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
        const core::Utf8Char here = core::decode_utf8_at(text, i);
        if (here.well_formed) {
            i += here.length;
            continue;
        }
        out.append(reinterpret_cast<const char*>(p + run), i - run);
        out.append("\xEF\xBF\xBD");
        i += core::java_replaced_length(text, i);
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
