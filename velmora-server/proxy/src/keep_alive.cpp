// The proxy's housekeeping: keep-alives to held clients, hold time-outs and resume starts.
#include <fmt/format.h>

#include <array>
#include <atomic>

#include "velmora/protocol/packet_writer.hpp"
#include "velmora/server/proxy/disconnect_text.hpp"
#include "velmora/server/proxy/player_proxy.hpp"
#include "velmora/server/proxy/proxy_session.hpp"

namespace velmora::server::proxy {

namespace {

constexpr std::int32_t config_keep_alive = 4;
constexpr auto keep_alive_interval = std::chrono::seconds(5);

// One counter for the whole process: "PROX" in the high bytes tells our ids from the game's.
std::atomic<std::int64_t> next_keep_alive_id{0x50524f5800000000};

// Sends a player away whose hold lasted too long, unless the session moved on from
// `generation` meanwhile. Says whether it did.
bool time_out_hold(ProxySession& session, std::uint64_t generation) {
    protocol::PacketWriter body;
    body.write_nbt(play_disconnect_component("velmora.proxy.restart_timed_out",
                                             "The server did not come back in time"));
    return session.disconnect_if(body.bytes(), [&](const GameState&, const HoldState& state) {
        return state.held && state.generation == generation;
    });
}

}  // namespace

void PlayerProxy::keep_alive_pass(platform::Clock::time_point now) {
    for (const auto& session : sessions_snapshot()) {
        std::unique_lock client_lock(session->client_mutex);
        std::unique_lock state_lock(session->state_mutex);
        auto& state = session->state;
        if (!state.held || state.closed) continue;
        if (state.hold_began && now - *state.hold_began > hold_limit()) {
            const auto generation = state.generation;
            state_lock.unlock();
            client_lock.unlock();
            if (time_out_hold(*session, generation))
                log("WARN",
                    fmt::format("The game did not come back for {}", session->profile().name));
            continue;
        }
        // Not while the client is between configuration and play: it would not expect one.
        if (!state.client_in_play && !state.start_configuration_sent &&
            !state.finish_configuration_sent &&
            now - state.last_keep_alive >= keep_alive_interval) {
            state.last_keep_alive = now;
            const auto id = next_keep_alive_id.fetch_add(1);
            state.pending_keep_alive = id;
            std::array<std::uint8_t, 8> body{};
            for (std::size_t i = 0; i < body.size(); ++i)
                body[i] =
                    static_cast<std::uint8_t>(static_cast<std::uint64_t>(id) >> (56U - 8U * i));
            if (!session->client.write_packet(encode_packet(config_keep_alive, body))) {
                state_lock.unlock();
                client_lock.unlock();
                session->close();
                continue;
            }
        }
        state_lock.unlock();
        client_lock.unlock();
        session->spawn_resume();
    }
}

void PlayerProxy::keep_alive_loop() {
    for (;;) {
        clock().sleep_for(std::chrono::seconds(1));
        keep_alive_pass(clock().now());
    }
}

}  // namespace velmora::server::proxy
