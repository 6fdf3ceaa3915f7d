// The game's legacy formatting codes (a section sign and one character) turned into coloured
// and bold runs of text.
#pragma once

#include <cstdint>
#include <string_view>

#include "velmora/server/chat_image/chat_line.hpp"

namespace velmora::server::discord {

inline constexpr std::uint32_t white = 0xFFFFFF;
inline constexpr std::uint32_t yellow = 0xFFFF55;
inline constexpr std::uint32_t gold = 0xFFAA00;
inline constexpr std::uint32_t grey = 0xAAAAAA;

// Colour codes 0-9 and a-f start a run in their colour, "l" a bold run in the colour in
// force, "r" a plain run in `default_colour`; other codes vanish. Empty runs are left out.
[[nodiscard]] chat_image::ChatLine parse_formatting_codes(std::string_view text,
                                                          std::uint32_t default_colour);

}  // namespace velmora::server::discord
