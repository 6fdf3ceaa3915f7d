// The proxy's disconnect reasons: translatable text components with an English fallback.
#pragma once

#include <string>
#include <string_view>

#include "velmora/core/nbt.hpp"

namespace velmora::server::proxy {

// {"fallback":…,"translate":…}, compact, for a login-state Disconnect.
[[nodiscard]] std::string login_disconnect_text(std::string_view key, std::string_view fallback);

// The same component as NBT, for a Disconnect in the configuration or play state.
[[nodiscard]] core::NbtTag play_disconnect_component(std::string_view key,
                                                     std::string_view fallback);

// What a player is sent when the server stops for good.
[[nodiscard]] core::NbtTag stop_notice();

}  // namespace velmora::server::proxy
