// Bytes to valid UTF-8 the way Java's new String(bytes, UTF_8) reads them: every invalid
// sequence becomes one U+FFFD, an encoded UTF-16 surrogate (ED A0..BF with its continuation
// byte) counts as one invalid sequence, and a byte-order mark is kept.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora::protocol {

[[nodiscard]] std::string decode_utf8_lenient(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string decode_utf8_lenient(std::string_view bytes);

}  // namespace velmora::protocol
