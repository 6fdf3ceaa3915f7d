// An RGBA PNG file: IHDR, zlib-compressed IDAT at level 6 with each row's filter chosen by the
// smallest sum of absolute values, IEND.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora::server::chat_image {

// `pixels` holds width × height × 4 bytes; nothing when the compressor fails.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> encode_png(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels);

}  // namespace velmora::server::chat_image
