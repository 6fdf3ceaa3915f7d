// Which Host header values name this server acceptably, and which bind addresses count as
// local (this computer or the tailnet). Names that a foreign web page could point at the
// server (dotted names, "localhost" without the port) are refused, so a browser tricked into
// a request through a rebound name can't reach the API or the panel.
#pragma once

#include <string_view>

#include "velmora/platform/socket.hpp"

namespace velmora::server::api {

// The tailnet's name-service suffix; machine names under it may carry dots.
[[nodiscard]] std::string_view tailnet_dns_suffix();

// Loopback (127.0.0.0/8, ::1) or the tailnet ranges (100.64.0.0/10, fd7a:115c:a1e0::/48).
[[nodiscard]] bool is_local_address(const platform::SocketAddress& address);

[[nodiscard]] bool host_allowed(std::string_view value, const platform::SocketAddress& bound);

}  // namespace velmora::server::api
