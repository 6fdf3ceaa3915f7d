// Text rules of the HTTP reader: white space as Unicode's White_Space set,
// for splitting the request line and trimming header names and values.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "velmora/core/white_space.hpp"

namespace velmora::server::api {

using core::is_white_space;
using core::trim_white_space;
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);
[[nodiscard]] bool equals_ascii_case_insensitive(std::string_view a, std::string_view b);
// Digits with at most one leading "+", within 64 bits.
[[nodiscard]] bool parse_unsigned_decimal(std::string_view text, std::uint64_t& out);

}  // namespace velmora::server::api
