// Reading the panel's session cookie from a request. Names match exactly (a name written with
// a space before "=" is another name), and of several Cookie headers the first that holds the
// cookie wins.
#pragma once

#include <optional>
#include <string_view>

#include "velmora/server/http/http_exchange.hpp"

namespace velmora::server::panel {

inline constexpr std::string_view session_cookie_name = "velmora_panel";

// The value of cookie `name` in one Cookie header value, or none.
[[nodiscard]] std::optional<std::string_view> find_cookie(std::string_view header,
                                                          std::string_view name);

// The value of `velmora_panel` in the request's Cookie headers, or none.
[[nodiscard]] std::optional<std::string_view> panel_session_cookie(
    const http::HttpRequest& request);

}  // namespace velmora::server::panel
