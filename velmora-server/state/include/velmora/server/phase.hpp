// The game's phase as the supervisor sees it; the names appear in the status report, in
// "phase" events and in the panel.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::server {

enum class Phase : std::uint8_t {
    starting = 0,
    running = 1,
    stopped = 2,
    stopping = 3,
    restarting = 4
};

[[nodiscard]] std::string_view phase_name(Phase phase);
// The phase of a name, for readers of the status report and of "phase" events.
[[nodiscard]] std::optional<Phase> phase_from_name(std::string_view name);

}  // namespace velmora::server
