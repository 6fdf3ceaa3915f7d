// Big-endian loads and the per-type constants of the NBT binary form.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace velmora::core::nbt_detail {

inline std::uint16_t load_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t load_u32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return std::endian::native == std::endian::little ? std::byteswap(v) : v;
}

inline std::uint64_t load_u64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return std::endian::native == std::endian::little ? std::byteswap(v) : v;
}

// The fewest payload bytes of each type (an empty array, string, list or compound still has
// its count, length, header or end byte); used to check list counts before reading.
inline std::uint64_t min_payload(std::uint8_t type) {
    constexpr std::uint64_t sizes[13] = {0, 1, 2, 4, 8, 4, 8, 4, 2, 5, 1, 4, 4};
    return type <= 12 ? sizes[type] : 0;
}

}  // namespace velmora::core::nbt_detail
