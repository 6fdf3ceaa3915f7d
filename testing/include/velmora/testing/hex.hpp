// Hex text of byte strings, for golden tables and for peers that talk line by line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

// Lower-case digits, two per byte, nothing between them.
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string to_hex(std::string_view bytes);

// "0a ff 01", "0aff01" or spread over lines: white space between digit pairs is ignored.
[[nodiscard]] std::vector<std::uint8_t> from_hex(std::string_view text);
// The same, as a byte string.
[[nodiscard]] std::string from_hex_text(std::string_view text);

// A peer's output split at line feeds, without them (no empty last line).
[[nodiscard]] std::vector<std::string> lines_of(const std::string& text);

}  // namespace velmora::testing
