// Starting the detached "events" thread of `run`.
#include "velmora/server/supervisor/events_thread_start.hpp"
#include "velmora/platform/detached_thread.hpp"

#include <fmt/format.h>
#include <system_error>
#include <utility>

namespace velmora::server::supervisor {

void start_events_thread(std::shared_ptr<ServerState> state, EventsThreadBody body) {
    // The thread gets its own handle; ours stays for the warning if it cannot start.
    auto started = platform::start_detached_thread(
        "events", platform::standard_thread_stack,
        [handle = state, body = std::move(body)]() mutable { body(std::move(handle)); });
    if (!started && state)
        state->log("WARN", fmt::format("the events thread could not be started ({}); the event "
                                       "log stays empty until the next start",
                                       started.error().message()));
}

}  // namespace velmora::server::supervisor
