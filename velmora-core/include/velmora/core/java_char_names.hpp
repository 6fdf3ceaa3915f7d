// Character names as Java's Character.codePointOf reads them, for the SNBT escape \N{name}:
// the Unicode database's own names, Java's names of the control characters, and the
// "BLOCK NAME HEX" form of the characters that have no individual name, all without regard
// to ASCII case and with surrounding blanks trimmed. Every other spelling is refused.
#pragma once

#include <optional>
#include <string_view>

namespace velmora::core {

// The code point a name stands for, or none.
[[nodiscard]] std::optional<char32_t> java_code_point_of(std::string_view name);

// The block name Java gives a character that has no individual name ("CJK UNIFIED
// IDEOGRAPHS", "HANGUL SYLLABLES", "PRIVATE USE AREA", ...), or none.
[[nodiscard]] std::optional<std::string_view> java_block_name(char32_t code_point);

// The character-name database beneath: the Unicode version its table was generated from,
// the canonical individual name of a code point, and the reverse look-up ignoring ASCII case.
// Ranges such as the CJK ideographs and the control characters have no entry.
[[nodiscard]] std::string_view unicode_names_version();
[[nodiscard]] std::optional<std::string_view> unicode_character_name(char32_t code_point);
[[nodiscard]] std::optional<char32_t> unicode_code_point_of_name(std::string_view name);

}  // namespace velmora::core
