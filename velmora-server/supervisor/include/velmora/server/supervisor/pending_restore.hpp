// A restore asked for while the game ran, carried out at the next game start, before the
// game can open the world. Its outcome is logged; it never stops the start.
#pragma once

#include <expected>

#include "velmora/core/error.hpp"
#include "velmora/server/server_state.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server::supervisor {

// Takes the state's restore request, if any, and puts that backup (or one dimension of it)
// in place. Always succeeds: a failed restore is an ERROR line and the world stays.
[[nodiscard]] std::expected<void, core::Error> apply_pending_restore(
    ServerState& state, const server_launch::Settings& settings);

}  // namespace velmora::server::supervisor
