// The LZ4Block stream decoder, behind compression::decompress.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmora/world/io_error.hpp"

namespace velmora::world::compression {

[[nodiscard]] std::expected<void, IoError> decompress_lz4_stream(
    std::span<const std::uint8_t> input, std::uint64_t limit, std::vector<std::uint8_t>& out);

}  // namespace velmora::world::compression
