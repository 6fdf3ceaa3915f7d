// UTF-8 to scalar values, for the JSON reader and the date and name checks. Invalid
// input becomes U+FFFD, one per bad byte run, so a reader never stops on it.
#pragma once

#include <string>
#include <string_view>

namespace velmora::server_files {

[[nodiscard]] std::u32string decode_utf8_to_scalars(std::string_view text);

}  // namespace velmora::server_files
