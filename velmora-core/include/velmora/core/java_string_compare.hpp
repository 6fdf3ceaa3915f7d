// Java's String.compareTo on UTF-8 texts: the order of their UTF-16 code units. It differs
// from byte order only where a character above U+FFFF (a surrogate pair, D800..DFFF) meets
// one from U+E000 to U+FFFF, but Java's sorted outputs and tree bins depend on exactly that.
#pragma once

#include <compare>
#include <string_view>

namespace velmora::core {

// Unit by unit as unsigned 16-bit numbers, a proper prefix first. Bytes that are not UTF-8
// compare as U+FFFD.
[[nodiscard]] std::strong_ordering java_string_compare(std::string_view a, std::string_view b);

}  // namespace velmora::core
