// UTF-8 encoding of single code points, shared by every text reader and writer in the tree.
#pragma once

#include <string>

namespace velmora::core {

// Appends the UTF-8 bytes of one code point (up to U+10FFFF; callers pass scalar values or
// U+FFFD in their place).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace velmora::core
