// Test support for the proxy's session threads: a proxy on a manual clock whose players are
// sessions over in-memory pipes, the game being whatever `game_addr` names (the test engine).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "proxy_harness.hpp"
#include "velmora/protocol/connection/memory.hpp"
#include "velmora/protocol/packet_reader.hpp"
#include "velmora/server/proxy/player_proxy.hpp"
#include "velmora/server/proxy/proxy_session.hpp"
#include "velmora/server/proxy/session_admission.hpp"
#include "velmora/testing/manual_clock.hpp"

namespace velmora::server::proxy::testing {

// Polls `done` in real time, for work on a proxy thread; false when it never came true.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// One player: its session, and the player's own end of the client pipe.
struct PipePlayer {
    std::shared_ptr<ProxySession> session;
    std::optional<protocol::Connection> far;
    std::optional<protocol::ConnectionReader> near_reader;  // the proxy's unread half

    // Runs `f` on the hold record under the session's locks, as the proxy's threads do.
    template <typename F>
    auto with_state(F&& f) {
        std::lock_guard client_lock(session->client_mutex);
        std::lock_guard state_lock(session->state_mutex);
        return f(session->state);
    }
    // A packet from the player, as the client relay would see it.
    ClientPacketVerdict feed(std::int32_t id, std::vector<std::uint8_t> body = {}) {
        std::lock_guard client_lock(session->client_mutex);
        std::lock_guard state_lock(session->state_mutex);
        return watch_client_packet(*session, protocol::RawPacket{id, std::move(body)});
    }
};

// A held session over an in-memory pipe, added to `proxy`: as admission leaves a player the
// game could not take.
inline PipePlayer pipe_player(PlayerProxy& proxy, std::string name = "Steve") {
    auto [near, far] = protocol::MemoryPipe::create();
    auto client = *protocol::Connection::create(protocol::Stream(std::move(near)));
    auto handle = client.reader().stream().try_clone();
    auto [reader, writer] = std::move(client).split();
    PipePlayer player;
    player.session = std::make_shared<ProxySession>(proxy, std::move(writer), std::move(*handle),
                                                    protocol::GameProfile{{}, std::move(name), {}},
                                                    "127.0.0.1", 2, false);
    player.far.emplace(*protocol::Connection::create(protocol::Stream(std::move(far))));
    player.near_reader.emplace(std::move(reader));
    proxy.add_session(player.session);
    return player;
}

// The hold record's invariant: closed, held and attached each with exactly their own fields.
inline bool hold_record_consistent(ProxySession& s) {
    std::lock_guard lock(s.state_mutex);
    if (s.state.closed) return !s.state.game_writer && !s.state.game_stream;
    if (s.state.held) return !s.state.attached_epoch && !s.state.game_writer && s.state.hold_began;
    return s.state.attached_epoch && s.state.game_writer && !s.state.hold_began;
}

class PipeProxy {
  public:
    explicit PipeProxy(PlayerProxyConfig config,
                       GameState game = {std::nullopt, 1, ProxyMode::Accepting})
        : clock_(std::make_shared<velmora::testing::ManualClock>()),
          log_(std::make_shared<CapturedLog>()) {
        if (config.forwarding_secret.empty()) config.forwarding_secret = std::string(test_secret);
        config.compression_threshold = -1;
        config.clock = clock_.get();
        config.log_sink = [log = log_](std::string_view level, std::string_view message) {
            log->add(level, message);
        };
        // The clock lives as long as the proxy, which the proxy's threads keep alive.
        proxy_ = std::shared_ptr<PlayerProxy>(new PlayerProxy(std::move(config)),
                                              [clock = clock_](PlayerProxy* p) { delete p; });
        proxy_->set_game_state(game);
    }
    // Ends every session and lets every resume run out before the test goes on.
    ~PipeProxy() {
        for (const auto& session : sessions_) session->close();
        (void)eventually([&] {
            clock_->advance(std::chrono::hours(1));
            for (const auto& session : sessions_) {
                std::lock_guard lock(session->state_mutex);
                if (session->state.connecting) return false;
            }
            return true;
        });
    }
    PipeProxy(const PipeProxy&) = delete;
    PipeProxy& operator=(const PipeProxy&) = delete;

    // A player admitted held, as admission leaves one the game could not take.
    PipePlayer add_player(std::string name = "Steve") {
        auto player = pipe_player(*proxy_, std::move(name));
        (void)player.far->set_read_timeout(std::chrono::seconds(10));
        sessions_.push_back(player.session);
        return player;
    }

    // Waits until the clock's sleepers have started `count` sleeps in all.
    bool wait_for_sleeps(int count) {
        return eventually([&] { return clock_->sleeps() >= count; });
    }

    [[nodiscard]] PlayerProxy& proxy() { return *proxy_; }
    [[nodiscard]] CapturedLog& log() { return *log_; }
    [[nodiscard]] velmora::testing::ManualClock& clock() { return *clock_; }

  private:
    std::shared_ptr<velmora::testing::ManualClock> clock_;
    std::shared_ptr<CapturedLog> log_;
    std::shared_ptr<PlayerProxy> proxy_;
    std::vector<std::shared_ptr<ProxySession>> sessions_;
};

// The translation key of a configuration or play Disconnect's text, or "" for another packet.
inline std::string disconnect_key(const protocol::RawPacket& packet) {
    protocol::PacketReader in(packet.body);
    auto tag = in.read_nbt();
    if (!tag || !*tag) return "";
    const auto* key = core::NbtCompound::get(**tag, "translate");
    if (key == nullptr || key->as_string() == nullptr) return "";
    return core::java_string_to_string(*key->as_string());
}

}  // namespace velmora::server::proxy::testing
