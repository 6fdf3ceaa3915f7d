// Unicode's White_Space set with the trim of it off both ends of UTF-8 text, and the control
// characters: the list readers, the settings, the console, the release links and the HTTP
// reader share them.
#pragma once

#include <string_view>
#include <vector>

namespace velmora::core {

[[nodiscard]] bool is_unicode_white_space(char32_t c);
// Trims White_Space characters from both ends of UTF-8 text. Bytes that are not well formed
// are never white space, whatever code point a loose decoder would read in them: the trim
// stops at them.
[[nodiscard]] std::string_view trim_unicode_white_space(std::string_view text);
// The same, at the end only.
[[nodiscard]] std::string_view trim_unicode_white_space_end(std::string_view text);
// The words of a text split at every run of White_Space; no empty words.
[[nodiscard]] std::vector<std::string_view> split_unicode_white_space(std::string_view text);
// The C0 and C1 controls and DEL (U+0000 to U+001F, U+007F to U+009F).
[[nodiscard]] bool is_control_character(char32_t c);

}  // namespace velmora::core
