// The full Unicode upper-case mapping of one character (one character may become several),
// for the first letter of a command's summary. The table is generated at build time from the
// Unicode database.
#pragma once

#include <string>

namespace velmora::ctl {

// The character itself when it has no upper-case form.
[[nodiscard]] std::u32string upper_case(char32_t c);

}  // namespace velmora::ctl
