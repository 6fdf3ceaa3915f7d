// Running one RCON command: the engine gets it as one "rcon " request on a control connection
// of its own, so commands of several clients run side by side.
#pragma once

#include <string>
#include <string_view>

#include "velmora/platform/clock.hpp"
#include "velmora/server/server_state.hpp"

namespace velmora::server::rcon {

// The text sent back for the command body `command`: the engine's output, or
// "Error executing: {command} ({why})". A blank command gives the empty text without asking
// the engine. `clock` times the engine's answer.
[[nodiscard]] std::string run_rcon_command(const ServerState& state, std::string_view command,
                                           platform::Clock& clock);

}  // namespace velmora::server::rcon
