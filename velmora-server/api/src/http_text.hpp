// Text rules of the HTTP reader: white space as Unicode's White_Space set,
// for splitting the request line and trimming header names and values.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora::server::api {

[[nodiscard]] bool is_white_space(char32_t c);
// Valid UTF-8 assumed.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);
[[nodiscard]] bool equals_ascii_case_insensitive(std::string_view a, std::string_view b);
// Digits with at most one leading "+", within 64 bits.
[[nodiscard]] bool parse_unsigned_decimal(std::string_view text, std::uint64_t& out);

}  // namespace velmora::server::api
