// The Unicode character-name table generated at build time from UnicodeData.txt (see
// tools/generate_unicode_names.py): individual names only, sorted by code point, with an
// index sorted by name. Name i is name_text[name_starts[i], name_starts[i + 1]).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace velmora::core::unicode_name_data {

extern const char* const version;
extern const std::span<const char32_t> code_points;
extern const std::span<const std::uint32_t> name_starts;
extern const std::span<const std::uint32_t> by_name;
extern const std::string_view name_text;

}  // namespace velmora::core::unicode_name_data
