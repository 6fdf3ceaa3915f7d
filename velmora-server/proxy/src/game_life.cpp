// The game's life as the proxy follows it: the current game process, its mode and epoch, and
// the mass holds and disconnects that a restart or a stop brings.
#include <fmt/format.h>

#include "velmora/server/proxy/player_proxy.hpp"
#include "velmora/server/proxy/proxy_session.hpp"

namespace velmora::proxy {

void PlayerProxy::game_started(std::uint32_t pid) {
    std::lock_guard lock(game_state_mutex_);
    game_state_.pid = pid;
}

void PlayerProxy::game_up() {
    {
        std::lock_guard lock(game_state_mutex_);
        if (game_state_.mode != ProxyMode::Waiting) return;
        game_state_.mode = ProxyMode::Accepting;
        ++game_state_.epoch;
    }
    for (const auto& session : sessions_snapshot()) session->spawn_resume();
}

void PlayerProxy::expect_stop() {
    std::lock_guard lock(game_state_mutex_);
    game_state_.mode = ProxyMode::Stopping;
}

void PlayerProxy::hold_for_restart(std::optional<std::uint32_t>) {}

void PlayerProxy::game_ended(bool) {}

}  // namespace velmora::proxy
