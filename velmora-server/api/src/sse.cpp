// Server-sent event framing: one block per event, and the keep-alive comment.
#include "velmora/server/api/sse.hpp"

#include "velmora/server/http/http_exchange.hpp"

namespace velmora::server::api {

void append_sse_event(std::string& out, const Event& event) {
    out += "id: ";
    if (const auto id = event.find("id"); id != event.end()) out += http::json_text(*id);
    out += "\nevent: ";
    for (const char ch : event_type(event))
        if (ch != '\r' && ch != '\n') out += ch;
    out += "\ndata: ";
    // Compact JSON escapes every control character, so the data stays on one line.
    out += http::json_text(event);
    out += "\n\n";
}

std::string sse_events(std::span<const Event> events) {
    std::string out;
    for (const auto& event : events) append_sse_event(out, event);
    return out;
}

}  // namespace velmora::server::api
