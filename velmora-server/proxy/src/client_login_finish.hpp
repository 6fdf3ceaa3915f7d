// The last steps of a player's login with the proxy, the same for every admission.
#pragma once

#include <chrono>
#include <cstdint>

#include "velmora/server/proxy/player_login.hpp"

namespace velmora::server::proxy {

// Sends Compression at `compression_threshold` (when not negative) and LoginFinished with the
// player's profile, then waits for the client's LoginAcknowledged. The login deadline is over
// either way; on success the client's reads take `client_read`. False when the client did not
// acknowledge: the caller ends the connection quietly.
[[nodiscard]] bool finish_client_login(AdmissionRequest& request,
                                       std::int32_t compression_threshold,
                                       std::chrono::milliseconds client_read);

}  // namespace velmora::server::proxy
