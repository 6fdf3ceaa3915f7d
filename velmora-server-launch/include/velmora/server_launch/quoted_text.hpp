// A text between double quotes with its special characters escaped, the way settings
// messages show a value that may hold anything ("a\"b", "tab\there", "\u{7f}").
#pragma once

#include <string>
#include <string_view>

namespace velmora::server_launch {

[[nodiscard]] std::string quote_text(std::string_view text);

}  // namespace velmora::server_launch
