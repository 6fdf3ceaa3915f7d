// Bytes to valid UTF-8, each invalid sequence replaced by one U+FFFD, with the Java rule
// that an encoded UTF-16 surrogate (ED A0..BF ..) is one replacement, not three.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velmora::protocol::detail {

[[nodiscard]] std::string lenient_utf8(std::span<const std::uint8_t> bytes);

}  // namespace velmora::protocol::detail
