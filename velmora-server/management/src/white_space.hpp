// Unicode White_Space trimming for keys and error details.
#pragma once

#include <string_view>

namespace velmora::server::management {

[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace velmora::server::management
