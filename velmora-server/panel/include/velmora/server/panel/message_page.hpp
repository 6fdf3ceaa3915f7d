// The small HTML page that shows one message: the panel's refusals of a login link.
#pragma once

#include <cstdint>
#include <string_view>

#include "velmora/server/http/http_exchange.hpp"

namespace velmora::server::panel {

// The text is escaped for HTML text ("&", "<", ">"), never taken as markup.
[[nodiscard]] http::HttpResponse panel_message_page(std::uint16_t status, std::string_view text);

}  // namespace velmora::server::panel
