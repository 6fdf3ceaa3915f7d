// The "update" thread of a running server: looks up the newest release, downloads, checks and
// unpacks it, then hands the switch to the game loop; every way it ends is one
// finish_update or one handed-over switch.
#pragma once

#include <chrono>
#include <memory>

#include "velmora/server/server_state.hpp"
#include "velmora/server/update/release_layout.hpp"
#include "velmora/server/update/release_lookup.hpp"

namespace velmora::server::api {

void update_thread(const update::ReleaseLayout& layout, const std::shared_ptr<ServerState>& state,
                   std::chrono::seconds timeout, const update::CodeHost& host);

}  // namespace velmora::server::api
