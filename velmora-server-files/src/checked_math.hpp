// Signed 64-bit arithmetic that reports overflow instead of wrapping, for readers whose
// fields are unbounded.
#pragma once

#include <cstdint>
#include <limits>

namespace velmora::server_files {

// The limit is shifted by b before comparing, so the test itself cannot overflow. On overflow *out
// keeps its old value.
[[nodiscard]] inline bool add_overflows(std::int64_t a, std::int64_t b, std::int64_t* out) {
    if ((b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) ||
        (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b))
        return true;
    *out = a + b;
    return false;
}

// Holds for the lowest b too: max + min is -1, so 0 - min is reported while -1 - min fits.
[[nodiscard]] inline bool sub_overflows(std::int64_t a, std::int64_t b, std::int64_t* out) {
    if ((b < 0 && a > std::numeric_limits<std::int64_t>::max() + b) ||
        (b > 0 && a < std::numeric_limits<std::int64_t>::min() + b))
        return true;
    *out = a - b;
    return false;
}

[[nodiscard]] inline bool mul_overflows(std::int64_t a, std::int64_t b, std::int64_t* out) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // Zero never overflows and must not reach the divisions below.
    if (a != 0 && b != 0) {
        // The minimum is divided only by a positive operand, since min / -1 would itself overflow.
        if (a > 0 ? (b > 0 ? a > max / b : b < min / a) : (b > 0 ? a < min / b : a < max / b))
            return true;
    }
    *out = a * b;
    return false;
}

}  // namespace velmora::server_files
