// The operating system's random source, for keys and secrets that must not come from a
// user-space generator seeded once.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <system_error>

namespace velmora::platform {

// Fills every byte from the OS source (getrandom, getentropy or ProcessPrng), repeating
// short reads; fails only when the source itself reports an error.
[[nodiscard]] std::expected<void, std::error_code> fill_os_random(std::span<std::uint8_t> out);

}  // namespace velmora::platform
