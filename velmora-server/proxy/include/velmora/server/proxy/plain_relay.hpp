// The admission used until sessions that survive restarts take over: log the player in to
// the engine, finish the client's login, then pass packets both ways until either side ends.
#pragma once

#include <expected>
#include <string>

#include "velmora/server/proxy/player_proxy.hpp"

namespace velmora::proxy {

[[nodiscard]] std::expected<void, std::string> admit_and_relay(PlayerProxy& proxy,
                                                               AdmissionRequest request);

}  // namespace velmora::proxy
