// An NBT value as SNBT, the text form the game prints and reads back: no whitespace, keys
// bare where the game's grammar allows, strings in the quote that needs no escaping.
//
//   to_snbt({b: Int 2, a: String "it's"})  ->  {a:"it's",b:2}
#pragma once

#include <string>
#include <string_view>

#include "velmora/core/nbt.hpp"

namespace velmora::world::snbt_text {

[[nodiscard]] std::string to_snbt(const core::NbtTag& tag);
// Appends the tag's text.
void write_tag(const core::NbtTag& tag, std::string& out);
// The text in quotes: single quotes when it holds a double quote first, else double quotes.
[[nodiscard]] std::string quote_string(std::string_view text);

}  // namespace velmora::world::snbt_text
