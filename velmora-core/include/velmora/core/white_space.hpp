// White space as Unicode's White_Space set (25 code points), the rule every text the servers
// trim or split by follows, so " ", a tab and U+3000 all count alike.
#pragma once

#include <string_view>

namespace velmora::core {

[[nodiscard]] bool is_white_space(char32_t c);
// Trims White_Space from both ends; valid UTF-8 assumed.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);
// U+0000 to U+001F and U+007F to U+009F.
[[nodiscard]] bool is_control_character(char32_t c);

}  // namespace velmora::core
