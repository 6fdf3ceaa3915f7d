// Unicode white space (the White_Space property, 25 code points) for the tool's texts: the
// trailing white space of a reply line, the keys and values of the extras file, and the
// words of help texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::ctl {

[[nodiscard]] bool is_white_space(char32_t c);

// The text without white space at its end (or at both ends). Bytes that are not UTF-8 are
// never white space.
[[nodiscard]] std::string_view trim_end(std::string_view text);
[[nodiscard]] std::string_view trim(std::string_view text);

// The words of a text split at every run of white space; no empty words.
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace velmora::ctl
