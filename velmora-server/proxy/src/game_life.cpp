// The game's life as the proxy follows it: the current game process, its mode and epoch, and
// the mass holds and disconnects that a restart or a stop brings.
#include <fmt/format.h>

#include "velmora/protocol/packet_writer.hpp"
#include "velmora/server/proxy/disconnect_text.hpp"
#include "velmora/server/proxy/player_proxy.hpp"
#include "velmora/server/proxy/proxy_session.hpp"

namespace velmora::server::proxy {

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

void PlayerProxy::hold_for_restart(std::optional<std::uint32_t> pid) {
    std::uint64_t epoch = 0;
    {
        std::lock_guard lock(game_state_mutex_);
        if (game_state_.mode != ProxyMode::Accepting) return;
        if (pid && game_state_.pid != pid) return;
        // The epoch stays: the next run that accepts raises it.
        game_state_.mode = ProxyMode::Waiting;
        epoch = game_state_.epoch;
    }
    for (const auto& session : sessions_snapshot()) session->hold_attached(epoch);
}

void PlayerProxy::game_ended(bool stop) {
    std::optional<std::uint64_t> stopped_epoch;
    {
        std::lock_guard lock(game_state_mutex_);
        game_state_.pid.reset();
        // A stop was expected but the run ends as one the server comes back from (a release
        // switch that never came up, say): left in Stopping, the next run would never accept
        // and the players would wait out their hold.
        if (!stop && game_state_.mode == ProxyMode::Stopping) {
            game_state_.mode = ProxyMode::Waiting;
            stopped_epoch = game_state_.epoch;
        }
    }
    if (!stop) {
        if (stopped_epoch) {
            for (const auto& session : sessions_snapshot()) session->hold_attached(*stopped_epoch);
        } else {
            hold_for_restart(std::nullopt);
        }
        return;
    }
    {
        std::lock_guard lock(game_state_mutex_);
        game_state_.mode = ProxyMode::Waiting;
    }
    protocol::PacketWriter notice;
    notice.write_nbt(stop_notice());
    for (const auto& session : sessions_snapshot())
        (void)session->disconnect_if(notice.bytes(),
                                     [](const GameState&, const HoldState&) { return true; });
}

}  // namespace velmora::server::proxy
