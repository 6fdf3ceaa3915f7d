// Putting a held player back in the game: the "Proxy resume" thread and its start.
#include "velmora/server/proxy/player_proxy.hpp"
#include "velmora/server/proxy/proxy_session.hpp"

namespace velmora::proxy {

void ProxySession::spawn_resume() {}

void ProxySession::resume(std::uint64_t, std::uint64_t) {}

}  // namespace velmora::proxy
