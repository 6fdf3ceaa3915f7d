// The last steps of a player's login with the proxy, the same for every admission.
#pragma once

#include "velmora/server/proxy/player_proxy.hpp"

namespace velmora::proxy {

// Sends Compression at the proxy's threshold (when it has one) and LoginFinished with the
// player's profile, then waits for the client's LoginAcknowledged. The login deadline is over
// either way; on success the client's reads take the play-time limit. False when the client
// did not acknowledge: the caller ends the connection quietly.
[[nodiscard]] bool finish_client_login(const PlayerProxy& proxy, AdmissionRequest& request);

}  // namespace velmora::proxy
