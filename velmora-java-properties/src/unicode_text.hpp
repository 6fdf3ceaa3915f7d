// Checking and decoding UTF-8 for the reader.
#pragma once

#include <string>
#include <string_view>

namespace velmora::java_properties::detail {

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
// Each byte that does not start a well-formed character becomes U+FFFD.
[[nodiscard]] std::u32string decode_utf8(std::string_view text);

}  // namespace velmora::java_properties::detail
