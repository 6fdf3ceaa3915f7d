// The test engine's control endpoint: a loopback listener that writes the endpoint file the
// supervisor reads, and answers "auth", "server-status", "console …", "server-events" and
// "server-mods" as the scenario says, one thread per connection.
#pragma once

#include <filesystem>

#include "scenario.hpp"

namespace velmora::test_engine {

// Listens, writes `endpoint_file` (after the scenario's delay, in the scenario's variant) and
// serves connections on a thread of its own until the process ends. False when it cannot
// listen.
[[nodiscard]] bool start_control_endpoint(const Scenario& scenario,
                                          const std::filesystem::path& endpoint_file);

}  // namespace velmora::test_engine
