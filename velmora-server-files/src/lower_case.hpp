// Unicode lower-casing of UTF-8 text for level-type. Covers ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic capitals, which is every letter a level type name uses;
// other characters are kept as they are.
#pragma once

#include <string>
#include <string_view>

namespace velmora::server_files {

[[nodiscard]] std::string unicode_lower(std::string_view text);

}  // namespace velmora::server_files
