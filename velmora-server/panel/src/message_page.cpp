// Building the one-message page.
#include "velmora/server/panel/message_page.hpp"

#include <string>

namespace velmora::server::panel {

// Builds a small HTML page around one message, escaping `&`, `<` and `>` so the text can't start a
// tag or an entity: "a<b" goes out as "a&lt;b". Quotes stay as they are, which holds only while
// the text sits between tags and not in an attribute.
http::HttpResponse panel_message_page(std::uint16_t status, std::string_view text) {
    std::string body =
        "<!doctype html><meta charset=utf-8><title>Velmora server</title><link rel=stylesheet "
        "href=/panel.css><main class=message><p>";
    for (const char c : text) {
        if (c == '&')
            body += "&amp;";
        else if (c == '<')
            body += "&lt;";
        else if (c == '>')
            body += "&gt;";
        else
            body += c;
    }
    body += "</p></main>";
    http::HttpResponse response;
    response.status = status;
    response.content_type = "text/html; charset=utf-8";
    response.body = std::move(body);
    return response;
}

}  // namespace velmora::server::panel
