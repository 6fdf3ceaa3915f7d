// GET /api/v1/events: a JSON page of the held events, or, for a client that accepts
// text/event-stream, a stream that stays open and follows new events as they are pushed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmora/platform/clock.hpp"
#include "velmora/server/api/event_fan_out.hpp"
#include "velmora/server/http/http_exchange.hpp"
#include "velmora/server/server_state.hpp"

namespace velmora::server::api {

inline constexpr std::chrono::seconds stream_keep_alive_interval{15};
inline constexpr std::chrono::seconds stream_write_timeout{30};
// How often a quiet stream looks whether its client is still there, so a client that left
// frees its connection slot without waiting for a failed write.
inline constexpr std::chrono::seconds stream_hang_up_check{1};

// Type names; empty lets everything through, else an event passes when its type is one of them.
using TypeFilter = std::vector<std::string>;

struct EventStreamOptions {
    // The listener's mirror of the event log; a stream without one makes its own.
    std::shared_ptr<EventFanOut> fan_out;
    const std::atomic<bool>* stop = nullptr;  // ends the stream at its next wake-up
};

// Sends events after `position` (at most the log's last id) until a write fails, the client
// goes or `stop` is set.
void run_event_stream(EventFanOut& events, const TypeFilter& filter, std::uint64_t position,
                      http::ByteStream& out, const std::atomic<bool>* stop);

[[nodiscard]] http::HttpResponse events_route(const std::shared_ptr<ServerState>& state,
                                              const http::HttpRequest& request,
                                              EventStreamOptions options = {});

}  // namespace velmora::server::api
