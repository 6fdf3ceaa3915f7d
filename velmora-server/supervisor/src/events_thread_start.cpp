// Starting the detached "events" thread of `run`.
#include "velmora/server/supervisor/events_thread_start.hpp"

#include <fmt/format.h>
#include <system_error>
#include <thread>
#include <utility>

#include "velmora/platform/thread_name.hpp"

namespace velmora::server {

void start_events_thread(std::shared_ptr<ServerState> state, EventsThreadBody body) {
    try {
        // The thread gets its own handle; ours stays for the warning if it cannot start.
        std::thread([handle = state, body = std::move(body)]() mutable {
            platform::set_current_thread_name("events");
            body(std::move(handle));
        }).detach();
    } catch (const std::system_error& failure) {
        if (state)
            state->log("WARN", fmt::format("the events thread could not be started ({}); the event "
                                           "log stays empty until the next start",
                                           failure.code().message()));
    }
}

}  // namespace velmora::server
