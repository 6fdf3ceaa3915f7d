// Raw query parameters: no decoding, no trimming, the first piece of a name wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::server::api {

// The text after "=" of the first "&"-separated piece whose name is exactly `name`; a piece
// without "=" never matches.
[[nodiscard]] std::optional<std::string_view> query_param(std::string_view query,
                                                          std::string_view name);

// An unsigned 64-bit decimal (digits, at most one leading "+"); none when absent or malformed.
[[nodiscard]] std::optional<std::uint64_t> parse_position(std::optional<std::string_view> text);

}  // namespace velmora::server::api
