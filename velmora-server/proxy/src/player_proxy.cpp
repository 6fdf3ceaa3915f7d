// The proxy's front door: accepting on the game port, the pre-login caps, the login deadline
// and one connection's handshake dispatch.
#include "velmora/server/proxy/player_proxy.hpp"

#include <fmt/format.h>

#include "velmora/core/error.hpp"
#include "velmora/core/try.hpp"
#include "velmora/platform/detached_thread.hpp"
#include "velmora/platform/socket_control.hpp"
#include "velmora/platform/socket_peer.hpp"
#include "velmora/protocol/packets/handshake.hpp"
#include "velmora/protocol/packets/login.hpp"
#include "velmora/server/proxy/disconnect_text.hpp"
#include "velmora/server/proxy/game_handshake.hpp"
#include "velmora/server/proxy/player_login.hpp"
#include "velmora/server/proxy/proxy_session.hpp"
#include "velmora/server/proxy/session_admission.hpp"
#include "velmora/server/proxy/status_relay.hpp"

namespace velmora::proxy {

void LoginDeadline::cancel() {
    if (!done_.exchange(true) && on_done_) on_done_();
    std::lock_guard lock(mutex_);
    wake_.notify_all();
}

void LoginDeadline::watch(protocol::Stream stream, std::chrono::milliseconds timeout,
                          platform::Clock& clock) {
    const auto deadline = clock.now() + timeout;
    std::unique_lock lock(mutex_);
    while (!done_.load()) {
        if (clock.now() >= deadline) {
            lock.unlock();
            stream.shutdown();
            return;
        }
        clock.wait_until(wake_, lock, deadline);
    }
}

PlayerProxy::PlayerProxy(PlayerProxyConfig config) : config_(std::move(config)) {
    if (config_.clock == nullptr) config_.clock = &platform::Clock::system();
}

GameState PlayerProxy::game_state() const {
    std::lock_guard lock(game_state_mutex_);
    return game_state_;
}

void PlayerProxy::set_game_state(GameState state) {
    std::lock_guard lock(game_state_mutex_);
    game_state_ = state;
}

void PlayerProxy::log(std::string_view level, std::string_view message) {
    std::lock_guard lock(log_mutex_);
    if (config_.log_sink) config_.log_sink(level, message);
}

std::size_t PlayerProxy::pending_connections() const {
    std::lock_guard lock(pending_mutex_);
    return pending_total_;
}

bool PlayerProxy::take_pending_slot(const std::string& ip) {
    std::lock_guard lock(pending_mutex_);
    auto& count = pending_by_address_[ip];
    if (pending_total_ >= config_.limits.pending_total ||
        count >= config_.limits.pending_per_address) {
        if (count == 0) pending_by_address_.erase(ip);
        return false;
    }
    ++count;
    ++pending_total_;
    return true;
}

void PlayerProxy::release_pending_slot(const std::string& ip) {
    std::lock_guard lock(pending_mutex_);
    const auto found = pending_by_address_.find(ip);
    if (found == pending_by_address_.end()) return;
    if (--found->second == 0) pending_by_address_.erase(found);
    --pending_total_;
}

namespace {

bool listener_gone(std::error_code code) {
    return code == std::errc::bad_file_descriptor || code == std::errc::invalid_argument ||
           code == std::errc::not_a_socket;
}

}  // namespace

void PlayerProxy::accept_loop(
    const std::function<std::expected<platform::Socket, std::error_code>()>& accept) {
    for (;;) {
        auto socket = accept();
        if (!socket) {
            if (listener_gone(socket.error())) return;
            // Out of descriptors or memory: waiting lets other connections end first.
            clock().sleep_for(config_.timeouts.accept_backoff);
            continue;
        }
        const auto peer = platform::peer_address(*socket);
        const std::string ip = peer ? client_ip_text(*peer) : std::string();
        if (!take_pending_slot(ip)) continue;  // closed at once, unanswered
        // A thread that cannot start drops the socket with its body: closed unanswered.
        auto started = platform::start_detached_thread(
            "Proxy client", platform::small_thread_stack,
            [self = shared_from_this(), s = std::make_shared<platform::Socket>(std::move(
                                            *socket))] { self->serve_client(std::move(*s)); });
        if (!started) release_pending_slot(ip);
    }
}

void PlayerProxy::serve_client(platform::Socket socket) {
    std::string ip;
    if (const auto peer = platform::peer_address(socket)) ip = client_ip_text(*peer);
    bool handed_on = false;
    const auto outcome = serve_connection(std::move(socket), ip, handed_on);
    if (!handed_on) release_pending_slot(ip);
    if (!outcome) log("DEBUG", "A connection to the proxy ended: " + outcome.error().message);
}

std::expected<void, core::Error> PlayerProxy::serve_connection(platform::Socket socket,
                                                               const std::string& client_ip,
                                                               bool& handed_on) {
    const auto& t = config_.timeouts;
    if (const auto ec =
            platform::set_send_timeout(socket, static_cast<std::uint32_t>(t.client_send.count())))
        return std::unexpected(core::Error(ec));
    VELMORA_TRY(platform::peer_address(socket));
    auto connection = protocol::Connection::configure_socket(std::move(socket));
    if (!connection) return std::unexpected(core::Error(connection.error().message));
    if (auto set = connection->set_read_timeout(t.client_read); !set)
        return std::unexpected(core::Error(set.error().message));
    VELMORA_TRY_ASSIGN(auto watch_handle, connection->reader().stream().try_clone());

    // The slot is given back when the login is over, whichever way it ends.
    handed_on = true;
    auto deadline = std::make_shared<LoginDeadline>(
        [self = shared_from_this(), client_ip] { self->release_pending_slot(client_ip); });
    auto watching = platform::start_detached_thread(
        "Proxy deadline", platform::small_thread_stack,
        [deadline, stream = std::make_shared<protocol::Stream>(std::move(watch_handle)),
         timeout = t.login_deadline, self = shared_from_this()] {
            deadline->watch(std::move(*stream), timeout, self->clock());
        });
    if (!watching) {
        deadline->cancel();
        return std::unexpected(core::Error(watching.error()));
    }

    const auto finish = [&](std::expected<void, core::Error> outcome) {
        deadline->cancel();
        return outcome;
    };
    auto packet = connection->read_packet();
    if (!packet) return finish(std::unexpected(core::Error(packet.error().message)));
    auto handshake = protocol::decode_handshake(packet->id, packet->body, handshake_host_max);
    if (!handshake) return finish(std::unexpected(core::Error(handshake.error().message)));

    switch (handshake->intent) {
        case 1:
            if (!enable_status()) return finish({});
            return finish(relay_status(*connection, *this, handshake->protocol_version));
        case 2:
        case 3: {
            if (handshake->protocol_version != game_protocol) {
                const protocol::ClientboundLoginPacket refusal{
                    protocol::ClientboundLoginPacket::Disconnect{login_disconnect_text(
                        "multiplayer.disconnect.incompatible",
                        "Incompatible client! Please use the matching version")}};
                auto written = connection->write_packet(refusal.encode());
                if (!written) return finish(std::unexpected(core::Error(written.error().message)));
                return finish({});
            }
            return login_player(std::move(*connection), *this, client_ip, handshake->intent,
                                deadline);
        }
        default:
            return finish(std::unexpected(
                core::Error(fmt::format("unknown handshake intent {}", handshake->intent))));
    }
}

void PlayerProxy::add_session(std::shared_ptr<ProxySession> session) {
    std::lock_guard lock(sessions_mutex_);
    sessions_.push_back(std::move(session));
}

void PlayerProxy::remove_session(const ProxySession* session) {
    std::lock_guard lock(sessions_mutex_);
    std::erase_if(sessions_, [&](const auto& s) { return s.get() == session; });
}

std::vector<std::shared_ptr<ProxySession>> PlayerProxy::sessions_snapshot() const {
    std::lock_guard lock(sessions_mutex_);
    return sessions_;
}

std::expected<void, core::Error> PlayerProxy::admit(AdmissionRequest request) {
    if (config_.admission) return config_.admission(*this, std::move(request));
    return admit_with_session(*this, std::move(request));
}

std::string client_ip_text(const platform::SocketAddress& address) {
    const auto bytes = address.address_bytes();
    if (bytes.size() == 16) {
        static constexpr std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::equal(bytes.begin(), bytes.begin() + 12, mapped))
            return fmt::format("{}.{}.{}.{}", bytes[12], bytes[13], bytes[14], bytes[15]);
    }
    return address_ip_text(address);
}

}  // namespace velmora::proxy
