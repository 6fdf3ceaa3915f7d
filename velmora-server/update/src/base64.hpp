// Standard base64 (RFC 4648 alphabet, padded with "="), decoded strictly.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::server::update {

// The bytes, or what is wrong with the text.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> decode_base64(
    std::string_view text);

}  // namespace velmora::server::update
