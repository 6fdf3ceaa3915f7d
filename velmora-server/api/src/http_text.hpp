// Text rules of the HTTP reader: the request line split at Unicode White_Space, ASCII case
// and decimal numbers.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora::server::api {

[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);
[[nodiscard]] bool equals_ascii_case_insensitive(std::string_view a, std::string_view b);
// Digits with at most one leading "+", within 64 bits.
[[nodiscard]] bool parse_unsigned_decimal(std::string_view text, std::uint64_t& out);

}  // namespace velmora::server::api
