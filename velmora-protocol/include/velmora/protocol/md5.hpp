// MD5 (RFC 1321), needed only where the game's own identities are built from it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace velmora::protocol {

using Md5Digest = std::array<std::uint8_t, 16>;

[[nodiscard]] Md5Digest md5_digest(std::span<const std::uint8_t> bytes);
[[nodiscard]] Md5Digest md5_digest(std::string_view bytes);

}  // namespace velmora::protocol
