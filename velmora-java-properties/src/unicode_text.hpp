// Characters in and out of UTF-8 for the reader and the writer.
#pragma once

#include <string>
#include <string_view>

namespace velmora::java_properties::detail {

void append_utf8(char32_t c, std::string& out);
// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
// Each byte that does not start a well-formed character becomes U+FFFD.
[[nodiscard]] std::u32string decode_utf8(std::string_view text);

}  // namespace velmora::java_properties::detail
