// UTF-8 encoding of single code points, shared by every text reader and writer in the tree.
#pragma once

#include <string>
#include <string_view>

namespace velmora::core {

// Appends the UTF-8 bytes of one code point (up to U+10FFFF; callers pass scalar values or
// U+FFFD in their place).
void append_utf8(std::string& out, char32_t code_point);

// Appends UTF-16 code units as UTF-8: a surrogate pair is one character, a lone surrogate
// becomes U+FFFD (as Java does when it encodes a String).
void append_utf16_as_utf8(std::string& out, std::u16string_view units);

}  // namespace velmora::core
