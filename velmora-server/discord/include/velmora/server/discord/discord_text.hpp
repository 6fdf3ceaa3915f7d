// Text made safe for a Discord message: mentions that never resolve, Markdown shown as typed,
// and lengths counted in characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::server::discord {

// A zero-width joiner after every "@" and after a "<" that opens a mention, a channel, a
// command or an emoji; with `markdown`, a backslash before each Markdown character.
[[nodiscard]] std::string escape_for_discord(std::string_view text, bool markdown);

// At most `max` characters (Unicode scalar values), then "…" when anything was cut.
[[nodiscard]] std::string truncate_chars(std::string_view text, std::size_t max);

}  // namespace velmora::server::discord
