// Whether a process of a given id still runs, and a mark of when it started, so that a pid
// written down earlier is not mistaken for a later process that was given the same id.
#pragma once

#include <cstdint>
#include <optional>

namespace velmora::platform {

// The start mark of the running process `pid` (its start time in the system's own units;
// 0 where the system has none to give), none when no such process runs. A process that has
// ended but was not yet reaped does not run.
[[nodiscard]] std::optional<std::uint64_t> running_process_mark(std::uint32_t pid);

}  // namespace velmora::platform
