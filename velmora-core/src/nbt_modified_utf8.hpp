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
// The bytes a text of at most this many bytes may be read with, past its own end.
inline constexpr std::size_t SHORT_TEXT = 16;
// Replaces `out` with the units of a text of at most SHORT_TEXT bytes when all of them are
// ASCII, reading SHORT_TEXT bytes from `bytes`; false, `out` untouched, otherwise.
[[nodiscard]] bool decode_short_ascii(const std::uint8_t* bytes, std::size_t size, JavaString& out);

}  // namespace velmora::core::nbt_detail
