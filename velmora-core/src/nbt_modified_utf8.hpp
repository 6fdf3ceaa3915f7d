// Java's modified UTF-8 for the NBT reader and writer: decoding into a reused buffer, and
// validation without building the text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velmora/core/nbt.hpp"

namespace velmora::core::nbt_detail {

// Replaces `out` with the units of `bytes`; false (and `out` unspecified) when invalid.
[[nodiscard]] bool decode_modified_utf8_into(const std::uint8_t* bytes, std::size_t size,
                                             JavaString& out);
[[nodiscard]] bool modified_utf8_is_valid(const std::uint8_t* bytes, std::size_t size);

}  // namespace velmora::core::nbt_detail
