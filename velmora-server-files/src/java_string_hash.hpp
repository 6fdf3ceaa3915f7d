// Java's String.hashCode over the UTF-16 units of UTF-8 text (h = 31 h + unit, wrapping).
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora::server_files {

[[nodiscard]] std::int32_t java_string_hash(std::string_view utf8);

}  // namespace velmora::server_files
