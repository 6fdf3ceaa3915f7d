// The test engine's game port: handshake, status, an offline login that insists on signed
// forwarding data, optional compression, configuration, the play join and keep-alives, with
// the failures a scenario asks for. Every serverbound packet is recorded.
#pragma once

#include <filesystem>

#include "scenario.hpp"

namespace velmora::test_engine {

// Binds 127.0.0.1 on the scenario's game port and serves it on a thread of its own; false
// when the port cannot be bound. The bound port goes to `game_port_file` when set.
[[nodiscard]] bool start_game_side(const Scenario& scenario);

}  // namespace velmora::test_engine
