// Unicode White_Space, the set Rust-style trims of the list readers use.
#pragma once

#include <string_view>

namespace velmora::server_files {

[[nodiscard]] bool is_unicode_white_space(char32_t c);
// Trims White_Space characters from both ends of UTF-8 text.
[[nodiscard]] std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace velmora::server_files
