// The operating system's cryptographic random generator: getrandom on Linux, getentropy on
// macOS and the BSDs, BCryptGenRandom on Windows. Secrets and seeds come from here only.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <system_error>

namespace velmora::platform {

// Fills every byte, repeating interrupted and short reads. An error means the generator is
// unusable; callers must not fall back to anything predictable.
[[nodiscard]] std::expected<void, std::error_code> fill_os_random(std::span<std::byte> bytes);

}  // namespace velmora::platform
