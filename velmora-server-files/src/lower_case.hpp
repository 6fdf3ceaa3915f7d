// Unicode lower-casing of UTF-8 text for level-type: every character by the Unicode lower-case
// mapping (the simple mapping, or the unconditional full one where it differs, so U+0130
// becomes i and a combining dot), and a capital sigma that ends a word as the final sigma.
#pragma once

#include <string>
#include <string_view>

namespace velmora::server_files {

[[nodiscard]] std::string unicode_lower(std::string_view text);

}  // namespace velmora::server_files
