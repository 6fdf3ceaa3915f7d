/*
 * Folds decoded characters into a 31-based hash, splitting those past 0xFFFF into surrogate pairs
 * because Java hashes UTF-16 units.
 */
#include "java_string_hash.hpp"

#include "utf8.hpp"

namespace velmora::server_files {

std::int32_t java_string_hash(std::string_view utf8) {
    // Unsigned, so overflow wraps instead of being undefined.
    std::uint32_t h = 0;
    for (char32_t c : decode_utf8_to_scalars(utf8)) {
        if (c > 0xFFFF) {
            h = 31 * h + static_cast<std::uint32_t>(0xD800 + ((c - 0x10000) >> 10));
            h = 31 * h + static_cast<std::uint32_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            h = 31 * h + static_cast<std::uint32_t>(c);
        }
    }
    return static_cast<std::int32_t>(h);
}

}  // namespace velmora::server_files
