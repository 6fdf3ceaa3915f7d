// One protocol message as a line of JSON text: reading it into a value, with the reader's
// fault described for the parse-error answer, and writing a value compactly.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::mcp {

// Arrays and objects nested deeper than this are refused, so no reply walks the writer off
// the stack.
inline constexpr std::size_t max_json_depth = 128;

// Exactly one JSON value, white space around it allowed. A failure is the fault and where it
// was found: "EOF while parsing an object at line 1 column 1".
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_json(std::string_view text);

// Compact JSON: no white space, members in key order, only the quote, the backslash and the
// control characters escaped. Text that is not UTF-8 is written with U+FFFD in its place.
[[nodiscard]] std::string write_json(const nlohmann::json& value);

}  // namespace velmora::mcp
