// The events endpoint: a JSON page or a server-sent event stream.
#include "velmora/server/api/event_stream.hpp"

#include <algorithm>

#include "velmora/server/api/query.hpp"
#include "velmora/server/api/sse.hpp"

namespace velmora::server::api {
namespace {

// A request's Accept header decides between one JSON page copied straight from the event log and
// an open stream fed by an EventFanOut. Both use the same type filter and count positions in event
// ids, so a client can resume from the last id it saw. The stream loop alternates between waiting
// for a batch and writing it, with keep-alives and hang-up checks in the quiet stretches.
EventLog::TypePredicate predicate_of(const TypeFilter& filter) {
    if (filter.empty()) return nullptr;
    // The predicate refers to the filter without copying it, so the filter must outlive it.
    return [&filter](std::string_view type) {
        return std::find(filter.begin(), filter.end(), type) != filter.end();
    };
}

TypeFilter filter_of(std::string_view query) {
    TypeFilter filter;
    const auto types = query_param(query, "types");
    if (!types) return filter;
    std::string_view rest = *types;
    while (true) {
        const auto comma = rest.find(',');
        filter.emplace_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return filter;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

void run_event_stream(EventFanOut& events, const TypeFilter& filter, std::uint64_t position,
                      http::ByteStream& out, const std::atomic<bool>* stop) {
    auto& clock = events.clock();
    const auto wanted = predicate_of(filter);
    const auto stopping = [&] { return stop != nullptr && stop->load(); };

    // Must exist before the first wait: while the follower count is zero, the mirror thread
    // formats no events.
    const EventFanOut::Following following(events);
    out.set_write_timeout(stream_write_timeout);
    auto last_write = clock.now();
    std::string text;
    for (;;) {
        const auto wake =
            std::min(clock.now() + stream_hang_up_check, last_write + stream_keep_alive_interval);
        auto batch = events.wait_after(position, wake, wanted);
        // Moves on even when the filter dropped the whole batch; otherwise the next wait would
        // return at once with the same events.
        position = batch.next;
        text.clear();
        for (const auto& block : batch.blocks) text += *block;
        if (text.empty()) {
            if (clock.now() - last_write >= stream_keep_alive_interval) {
                text = sse_keep_alive;
            } else {
                if (stopping() || out.peer_gone()) return;
                continue;
            }
        }
        last_write = clock.now();
        if (!out.write_all(bytes_of(text))) return;
        if (stopping()) return;
    }
}

http::HttpResponse events_route(const std::shared_ptr<ServerState>& state,
                                const http::HttpRequest& request, EventStreamOptions options) {
    TypeFilter filter = filter_of(request.query);
    auto since = query_param(request.query, "since");
    // A "since" parameter wins over the header even if it doesn't parse; the header counts only
    // when the parameter is absent.
    const auto position =
        since ? parse_position(since) : parse_position(http::find_header(request, "Last-Event-ID"));

    const auto accept = http::find_header(request, "Accept");
    if (accept && accept->find("text/event-stream") != std::string_view::npos) {
        std::uint64_t start = 0;
        {
            // No position, or one past the end (from an earlier process): from the present on.
            std::lock_guard lock(state->events().mutex);
            // With a last id of 40, position 12 starts at 12, while 90 or no position starts at
            // 40. The JSON page below starts from 0 instead when none is given.
            start = std::min(position.value_or(UINT64_MAX), state->events().last_id());
        }
        http::HttpResponse response;
        response.content_type = "text/event-stream";
        response.stream = [state, filter = std::move(filter), start,
                           options](http::ByteStream& out) {
            // Without a shared fan-out, the stream runs one of its own, with its own thread, until
            // it ends.
            auto events = options.fan_out ? options.fan_out
                                          : std::make_shared<EventFanOut>(state, state->clock());
            run_event_stream(*events, filter, start, out, options.stop);
        };
        return response;
    }

    const auto wanted = predicate_of(filter);
    EventLog::Copies copies;
    {
        // Only the copying happens under the log's lock; the page is built after it is released.
        std::lock_guard lock(state->events().mutex);
        copies = state->events().copy_since(position.value_or(0), wanted);
    }
    auto page = std::move(copies).page();
    return http::json_response(
        nlohmann::json{{"events", std::move(page.events)}, {"next", page.next}});
}

}  // namespace velmora::server::api
