// Text rules of the HTTP reader: ASCII case and decimal numbers.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora::server::http {

[[nodiscard]] bool equals_ascii_case_insensitive(std::string_view a, std::string_view b);
// Digits with at most one leading "+", within 64 bits.
[[nodiscard]] bool parse_unsigned_decimal(std::string_view text, std::uint64_t& out);

}  // namespace velmora::server::http
