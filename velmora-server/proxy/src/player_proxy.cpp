// The proxy's front door: accepting on the game port, the pre-login caps, the login deadline
// and one connection's handshake dispatch.
#include "velmora/server/proxy/player_proxy.hpp"

#include <fmt/format.h>

#include <limits>

#include "velmora/core/error.hpp"
#include "velmora/core/try.hpp"
#include "velmora/platform/detached_thread.hpp"
#include "velmora/platform/socket_control.hpp"
#include "velmora/platform/socket_peer.hpp"
#include "velmora/platform/udp_socket.hpp"
#include "velmora/protocol/packets/handshake.hpp"
#include "velmora/protocol/packets/login.hpp"
#include "velmora/server/proxy/disconnect_text.hpp"
#include "velmora/server/proxy/proxy_session.hpp"
#include "velmora/server/proxy/status_relay.hpp"

namespace velmora::server::proxy {

// Takes connections from the listener to a status answer or a login. accept_loop takes a pending
// slot per connection and gives it to a worker; serve_connection arms the login deadline, reads
// the handshake and either relays the status or passes the player to start_login, which runs the
// login on its own thread. The pending slot belongs to accept_loop, then serve_client, then the
// deadline, and its holder gives it back once. Open sessions are counted apart from pending
// connections, and the locks for game state, logging, slots and sessions are separate.
PlayerProxy::PlayerProxy(PlayerProxyConfig config)
    : config_(std::move(config)),
      workers_(2 * config_.limits.pending_total, waiting_client_workers) {
    // This must come before the deadline timer is made at the end, which dereferences the pointer.
    if (config_.clock == nullptr) config_.clock = &platform::Clock::system();
    const auto& t = config_.timeouts;
    // The login settings point into config_ and do not copy the key, so config_'s key pair has to
    // stay in place as long as logins run. A null key selects offline profiles.
    login_ = {config_.key_pair ? &*config_.key_pair : nullptr, config_.discovery_url,
              t.session_request};
    // The proxy outlives every admission: each runs on a thread that holds a reference to it.
    admission_ = {
        .game_addr = config_.game_addr,
        .forwarding_secret = config_.forwarding_secret,
        .compression_threshold = config_.compression_threshold,
        .game_connect = t.game_connect,
        .game_login_read = t.game_login_read,
        .client_read = t.client_read,
        .game_state = [this] { return game_state(); },
        .has_room_to_hold = [this](const std::string& ip) { return has_room_to_hold(ip); },
        .open_session =
            [this](protocol::ConnectionWriter client, protocol::Stream client_stream,
                   const protocol::GameProfile& profile, const std::string& client_ip,
                   std::int32_t intent, bool connecting) {
                auto session = std::make_shared<ProxySession>(*this, std::move(client),
                                                              std::move(client_stream), profile,
                                                              client_ip, intent, connecting);
                // The session is listed before the caller gets it, so a mass hold or disconnect
                // that starts from now on finds it.
                add_session(session);
                return session;
            },
        .log = [this](std::string_view level, std::string_view message) { log(level, message); },
    };
    deadlines_ = std::make_shared<DeadlineTimer>(*config_.clock);
}

// Returns a copy taken under the lock. It is consistent in itself, but the mode may change right
// after, so a decision that must hold has to be checked again later.
GameState PlayerProxy::game_state() const {
    std::lock_guard lock(game_state_mutex_);
    return game_state_;
}

// Replaces the whole state, pid and epoch included.
void PlayerProxy::set_game_state(GameState state) {
    std::lock_guard lock(game_state_mutex_);
    game_state_ = state;
}

void PlayerProxy::log(std::string_view level, std::string_view message) {
    // The lock is held during the sink's call, so messages from different threads reach it one at
    // a time.
    std::lock_guard lock(log_mutex_);
    if (config_.log_sink) config_.log_sink(level, message);
}

std::size_t PlayerProxy::pending_connections() const {
    std::lock_guard lock(pending_mutex_);
    return pending_.total;
}

bool PlayerProxy::SlotCount::take(const std::string& ip, std::size_t total_max,
                                  std::size_t per_group_max) {
    // The group's entry is looked up or made first, so that one check covers both cases. If a cap
    // refuses the connection, an entry made just now is removed again, or refused addresses would
    // pile up as zero counts. With a group cap of 3, the third connection raises the count from 2
    // to 3 and the fourth is refused.
    auto [at, added] = by_group.try_emplace(address_group(ip), 0);
    if (total >= total_max || at->second >= per_group_max) {
        if (added) by_group.erase(at);
        return false;
    }
    ++at->second;
    ++total;
    return true;
}

void PlayerProxy::SlotCount::release(const std::string& ip) {
    const auto found = by_group.find(address_group(ip));
    // An unknown group changes nothing, so the total cannot fall below zero through a release
    // without a matching take.
    if (found == by_group.end()) return;
    // The entry goes with its last slot, which keeps the map no larger than the number of groups
    // in use.
    if (--found->second == 0) by_group.erase(found);
    --total;
}

bool PlayerProxy::take_pending_slot(const std::string& ip) {
    std::lock_guard lock(pending_mutex_);
    return pending_.take(ip, config_.limits.pending_total, config_.limits.pending_per_address);
}

void PlayerProxy::release_pending_slot(const std::string& ip) {
    std::lock_guard lock(pending_mutex_);
    pending_.release(ip);
}

// This looks but reserves nothing. The slot itself is taken in add_session, without a limit, so
// the caps on held sessions take effect here.
bool PlayerProxy::has_room_to_hold(const std::string& ip) {
    std::lock_guard lock(session_slots_mutex_);
    if (session_slots_.total >= config_.limits.held_total) return false;
    const auto found = session_slots_.by_group.find(address_group(ip));
    return found == session_slots_.by_group.end() ||
           found->second < config_.limits.held_per_address;
}

namespace {

// With these codes the listening socket itself is closed or unusable, so another accept cannot
// succeed and the loop must end. Other errors are taken as passing and tried again after a pause.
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
        // A socket whose peer is already unknown has been reset: nothing to answer.
        const auto peer = platform::peer_address(*socket);
        if (!peer) continue;
        std::string ip = platform::ip_text(*peer);
        // The slot is taken before a worker is asked for, so connections still waiting in the
        // queue count against the caps too.
        if (!take_pending_slot(ip)) continue;  // closed at once, unanswered
        // A thread that cannot start drops the socket with its body: closed unanswered.
        auto body = [self = shared_from_this(),
                     s = std::make_shared<platform::Socket>(std::move(*socket)),
                     ip]() mutable { self->serve_client(std::move(*s), std::move(ip)); };
        // The body never ran if this fails, so the slot is given back here. The body got its own
        // copy of ip, which leaves this one usable.
        if (!workers_.run(std::move(body))) {
            release_pending_slot(ip);
            log("DEBUG", "A connection to the proxy was refused: no client worker could take it");
        }
    }
}

void PlayerProxy::serve_client(platform::Socket socket, std::string client_ip) {
    bool handed_on = false;
    const auto outcome = serve_connection(std::move(socket), client_ip, handed_on);
    // False means that serve_connection failed before a deadline took over the slot. Releasing it
    // in the other case as well would take away a slot that another connection from the same group
    // holds.
    if (!handed_on) release_pending_slot(client_ip);
    if (!outcome) log("DEBUG", "A connection to the proxy ended: " + outcome.error().message);
}

std::expected<void, core::Error> PlayerProxy::serve_connection(platform::Socket socket,
                                                               const std::string& client_ip,
                                                               bool& handed_on) {
    const auto& t = config_.timeouts;
    // Only what a server-list ping needs is set here; a player's keep-alive comes with the
    // login. Until the login is over the deadline bounds every read, as a read time-out of
    // the same length would; the login sets the player's read time-out when it ends.
    if (const auto ec =
            platform::set_send_timeout(socket, static_cast<std::uint32_t>(t.client_send.count())))
        return std::unexpected(core::Error(ec));
    if (const auto ec = socket.set_no_delay(true)) return std::unexpected(core::Error(ec));
    VELMORA_TRY_ASSIGN(auto connection,
                       protocol::Connection::create(protocol::Stream(std::move(socket))));
    // A second handle to the same stream lets the timer reach the connection while this thread is
    // blocked in a read.
    VELMORA_TRY_ASSIGN(auto watch_handle, connection.reader().stream().try_clone());

    // The slot is given back when the login is over, whichever way it ends.
    handed_on = true;
    // LoginDeadline runs this callback at its first cancel only, so several ways out may cancel
    // without giving the slot back twice. The address is copied because the login outlives this
    // call.
    auto deadline = std::make_shared<LoginDeadline>(
        [self = shared_from_this(), client_ip] { self->release_pending_slot(client_ip); });
    deadline->arm(deadlines_, std::move(watch_handle), clock().now() + t.login_deadline);
    // Every way out but the login's ends the deadline, before the connection closes.
    struct EndDeadline {
        // Declared after the connection and so destroyed before it, since locals go in reverse
        // order.
        LoginDeadline& deadline;
        bool to_login = false;
        ~EndDeadline() {
            if (!to_login) deadline.cancel();
        }
    } end_deadline{*deadline};

    VELMORA_TRY_ASSIGN(const auto packet, connection.read_packet());
    VELMORA_TRY_ASSIGN(const auto handshake,
                       protocol::decode_handshake(packet.id, packet.body, handshake_host_max));
    switch (handshake.intent) {
        case 1:
            // With status switched off, the connection closes without an answer.
            if (!enable_status()) return {};
            return relay_status(connection, *this, handshake.protocol_version);
        case 2:
        case 3: {
            // The version must match exactly, because game_handshake later gives the engine this
            // same number and not the client's.
            if (handshake.protocol_version != game_protocol) {
                const protocol::ClientboundLoginPacket refusal{
                    protocol::ClientboundLoginPacket::Disconnect{login_disconnect_text(
                        "multiplayer.disconnect.incompatible",
                        "Incompatible client! Please use the matching version")}};
                VELMORA_TRY(connection.write_packet(refusal.encode()));
                return {};
            }
            // A player stays for long: keep-alive probes find a client that vanished.
            if (auto* s = connection.reader().stream().socket())
                (void)s->set_keep_alive(std::chrono::seconds(10), std::chrono::seconds(3));
            // Set before the call, since from here start_login answers for the deadline. Otherwise
            // the guard would cancel it as this function returns, with the login still running on
            // its own thread: the slot would be free and the time limit gone.
            end_deadline.to_login = true;
            return start_login(std::move(connection), client_ip, handshake.intent, deadline);
        }
        default:
            return std::unexpected(
                core::Error(fmt::format("unknown handshake intent {}", handshake.intent)));
    }
}

std::expected<void, core::Error> PlayerProxy::start_login(protocol::Connection connection,
                                                          const std::string& client_ip,
                                                          std::int32_t intent,
                                                          std::shared_ptr<LoginDeadline> deadline) {
    // A login lasts as long as the player plays: it gets a thread of its own, and the worker
    // goes back to serve the next connection.
    auto body = [self = shared_from_this(),
                 c = std::make_shared<protocol::Connection>(std::move(connection)), client_ip,
                 intent, deadline] {
        // The inner lambda catches the early returns of the macro, so the cancel and the log line
        // below run however the login ends.
        const auto outcome = [&]() -> std::expected<void, core::Error> {
            VELMORA_TRY_ASSIGN(auto player, login_player(std::move(*c), self->login_, client_ip,
                                                         intent, deadline));
            // No player and no error means that the client has been refused and told why.
            if (!player) return {};
            return admit_with_session(self->admission_, std::move(*player));
        }();
        // Whatever ended the login first, it is over now; a second cancel changes nothing.
        deadline->cancel();
        if (!outcome)
            self->log("DEBUG", "A connection to the proxy ended: " + outcome.error().message);
    };
    auto started = platform::start_detached_thread("Proxy client", platform::small_thread_stack,
                                                   std::move(body));
    if (started) return {};
    // The body did not run, so its cancel did not either; without this one the slot would stay
    // taken.
    deadline->cancel();
    return std::unexpected(core::Error(started.error()));
}

void PlayerProxy::add_session(std::shared_ptr<ProxySession> session) {
    {
        // The slot is counted before the session is listed, so remove_session cannot find a
        // session whose slot is not yet there. The two locks are held one after the other, not
        // together.
        std::lock_guard lock(session_slots_mutex_);
        // With both limits at the largest value take does not refuse, so the release in
        // remove_session has a slot to match.
        constexpr auto unbounded = std::numeric_limits<std::size_t>::max();
        (void)session_slots_.take(session->client_ip(), unbounded, unbounded);
    }
    std::lock_guard lock(sessions_mutex_);
    sessions_.push_back(std::move(session));
}

void PlayerProxy::remove_session(const ProxySession* session) {
    // The list may hold the last reference: the session goes only after its slot is back.
    std::vector<std::shared_ptr<ProxySession>> removed;
    {
        std::lock_guard lock(sessions_mutex_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if (it->get() == session) {
                removed.push_back(std::move(*it));
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // A session no longer in the list has given its slot back already, so a second call ends here.
    if (removed.empty()) return;
    std::lock_guard lock(session_slots_mutex_);
    // The pointer is still good at this point because `removed` keeps the session alive until the
    // function returns.
    session_slots_.release(session->client_ip());
}

// Callers walk a copy, so they can do slow work or remove sessions without holding the list's
// lock. The shared pointers keep a session alive even if it leaves the list meanwhile.
std::vector<std::shared_ptr<ProxySession>> PlayerProxy::sessions_snapshot() const {
    std::lock_guard lock(sessions_mutex_);
    return sessions_;
}

std::string address_group(std::string_view client_ip) {
    const auto address = platform::SocketAddress::from_literal(client_ip, 0);
    // An IPv4 address, or text that is not an address, is a group of its own under its unchanged
    // text.
    if (!address || !address->is_ipv6()) return std::string(client_ip);
    const auto bytes = address->address_bytes();
    // One IPv6 user commonly has a whole /64 to pick addresses from, so the first eight bytes make
    // the group and the rest is ignored. Two bytes form one hex part without leading zeros: 0x0d
    // and 0xb8 give db8.
    return fmt::format("{:x}:{:x}:{:x}:{:x}::/64", (bytes[0] << 8U) | bytes[1],
                       (bytes[2] << 8U) | bytes[3], (bytes[4] << 8U) | bytes[5],
                       (bytes[6] << 8U) | bytes[7]);
}

}  // namespace velmora::server::proxy
