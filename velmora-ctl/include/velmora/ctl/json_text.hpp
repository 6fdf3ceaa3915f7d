// The JSON text the control tool reads and prints. Objects are held with their members in
// ascending byte order of their names (nlohmann's std::map), so every object prints sorted
// whatever order the game sent it in. Numbers print as the shortest decimal text that reads
// back as the same number, never with an exponent (120, 2.5), the form of request lines and
// messages too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::ctl {

// One JSON value: compact (no spaces or line breaks) or pretty (one member or element a
// line, two spaces a level, ": " after names). Strings the tool holds are valid UTF-8.
[[nodiscard]] std::string write_json(const nlohmann::json& value, bool pretty);

// The shortest decimal text of a number that reads back as the same double, without an
// exponent; NaN and the infinities (which JSON cannot hold) print as null.
[[nodiscard]] std::string number_text(double value);

// Nesting deeper than this is refused before parsing, so neither the parser nor the writer
// can be walked off the stack by a reply.
inline constexpr std::size_t max_json_depth = 512;

// Exactly one JSON value, white space around it allowed; none for anything else (text that
// is not UTF-8 or not JSON, two values, nesting past max_json_depth).
[[nodiscard]] std::optional<nlohmann::json> parse_json(std::string_view text);

}  // namespace velmora::ctl
