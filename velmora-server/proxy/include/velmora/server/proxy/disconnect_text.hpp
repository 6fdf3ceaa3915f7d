// The proxy's disconnect reasons: translatable text components with an English fallback.
#pragma once

#include <string>
#include <string_view>

namespace velmora::proxy {

// {"fallback":…,"translate":…}, compact, for a login-state Disconnect.
[[nodiscard]] std::string login_disconnect_text(std::string_view key, std::string_view fallback);

}  // namespace velmora::proxy
