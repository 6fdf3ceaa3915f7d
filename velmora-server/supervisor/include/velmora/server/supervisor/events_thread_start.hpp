// The start of `run`'s long-lived "events" thread, which follows the game's events into the
// event log. The thread is detached and lives until the process ends.
#pragma once

#include <functional>
#include <memory>

#include "velmora/server/server_state.hpp"

namespace velmora::server::supervisor {

// What the thread runs: the events follower, given its own handle to the state.
using EventsThreadBody = std::function<void(std::shared_ptr<ServerState> state)>;

// Starts the "events" thread on the default stack and detaches it. A thread that cannot be
// made leaves `run` without events; that is logged once as a warning, since nothing else
// would show why the event log stays empty.
void start_events_thread(std::shared_ptr<ServerState> state, EventsThreadBody body);

}  // namespace velmora::server::supervisor
