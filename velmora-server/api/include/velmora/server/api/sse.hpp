// Server-sent event framing of the event stream: one block per event, and the keep-alive
// comment that tells a quiet stream's client and any proxy in between that it still lives.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "velmora/server/event_log.hpp"

namespace velmora::server::api {

inline constexpr std::string_view sse_keep_alive = ": keep-alive\n\n";

// "id: N\nevent: TYPE\ndata: JSON\n\n" for one event. Line breaks in the type are left
// out: the game names its own event types, and a CR or LF there would start a forged field.
void append_sse_event(std::string& out, const Event& event);
[[nodiscard]] std::string sse_events(std::span<const Event> events);

}  // namespace velmora::server::api
