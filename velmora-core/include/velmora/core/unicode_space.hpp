// Unicode's White_Space set, and the trim of it off both ends of UTF-8 text that the list
// readers, the settings, the console, the release links and the HTTP reader share.
#pragma once

#include <string_view>

namespace velmora::core {

[[nodiscard]] bool is_unicode_white_space(char32_t c);
// Trims White_Space characters from both ends of UTF-8 text. Bytes that are not well formed
// are never white space, whatever code point a loose decoder would read in them: the trim
// stops at them.
[[nodiscard]] std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace velmora::core
