// Number texts written and read exactly as the game's Java runtime does: Float.toString and
// Double.toString (the shortest-digit form of current JDKs), Integer.parseInt and
// Long.parseLong, and the digit values of Character.digit. The game reads and writes these
// texts in its own files, so "close" is not good enough: every character must match.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::core {

// Java's Float.toString / Double.toString: "NaN", "Infinity", "-0.0", "1.0E7", "1.0E-4",
// "123456.7", "4.9E-324".
[[nodiscard]] std::string java_float_to_string(float value);
[[nodiscard]] std::string java_double_to_string(double value);

// The bounds to pass to java_parse_int for a Java int and a Java long.
inline constexpr std::uint64_t java_int_max = 2147483647;
inline constexpr std::uint64_t java_long_max = 9223372036854775807;

// Integer.parseInt / Long.parseLong in radix 10 over a whole text: an optional sign, then at
// least one decimal digit of any script (Arabic-Indic, full-width, ...). Positive texts may
// reach `max`, negative ones `max` + 1; anything else is none. `max` above java_long_max is
// treated as java_long_max. The UTF-8 form refuses invalid UTF-8; the UTF-16 form refuses
// surrogates, since Java's digits all lie in the Basic Multilingual Plane.
[[nodiscard]] std::optional<std::int64_t> java_parse_int(std::string_view text, std::uint64_t max);
[[nodiscard]] std::optional<std::int64_t> java_parse_int(std::u16string_view text,
                                                         std::uint64_t max);

// Character.digit's value of a character in radix 36: 0-9 for the decimal digits of every
// script in the Basic Multilingual Plane, 10-35 for the Latin letters (ASCII and full-width).
// A caller with radix r accepts values below r. None for everything else, and above U+FFFF.
[[nodiscard]] std::optional<int> java_digit(char32_t c);

}  // namespace velmora::core
