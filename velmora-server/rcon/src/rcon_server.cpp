// The RCON listener and its connections.
#include "velmora/server/rcon/rcon_server.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "velmora/core/try.hpp"
#include "velmora/platform/detached_thread.hpp"
#include "velmora/platform/socket_control.hpp"
#include "velmora/platform/socket_peer.hpp"
#include "velmora/platform/udp_socket.hpp"
#include "velmora/server/http/secrets.hpp"
#include "velmora/server/rcon/rcon_command.hpp"
#include "velmora/server/rcon/rcon_packet.hpp"
#include "velmora/server/rcon/rcon_slots.hpp"
#include "velmora/server/service_properties/service_properties.hpp"

namespace velmora::server::rcon {

// Runs the listener on one thread and serves each accepted connection on its own detached thread.
// start_rcon reads the settings, binds and starts accept_loop, which takes a slot per connection
// and hands socket and slot to connection_thread; serve_client then speaks the protocol until it
// returns. The threads share this struct through shared_ptr, so it outlives the last of them.
// Stopping works by a flag that waits poll, plus a shutdown of the registered sockets, after which
// the destructor waits for the accept thread and the connection threads to finish.
struct RconServer::Shared {
    Shared(const RconLimits& l, std::shared_ptr<ServerState> s, platform::Clock& c, std::string p)
        : limits(l),
          state(std::move(s)),
          clock(&c),
          password(std::move(p)),
          slots(l.max_connections, l.per_address),
          throttle(l.refusals) {}

    const RconLimits limits;
    const std::shared_ptr<ServerState> state;
    // Not owned: the clock has to outlive the threads, which the wait in ~RconServer makes
    // possible.
    platform::Clock* const clock;
    const std::string password;
    RconSlots slots;
    RefusalThrottle throttle;
    // Filled in by start_rcon before the accept thread starts and used by that thread afterwards,
    // so it needs no lock.
    platform::Listener listener;
    std::atomic<bool> stopping{false};

    std::mutex mutex;
    std::condition_variable ended;
    bool accepting = true;                // guarded by mutex: the accept thread still runs
    int threads = 0;                      // guarded by mutex: connection threads alive
    // Points at sockets living in connection_thread's frames; each is removed before its socket is
    // closed, so the destructor can call into them while it holds the mutex.
    std::set<platform::Socket*> sockets;  // guarded by mutex
};

namespace {

using Shared = RconServer::Shared;

// Waits are cut into slices so that a stop, and a test's clock, are seen within one.
constexpr auto wait_slice = std::chrono::milliseconds(200);
constexpr auto accept_error_pause = std::chrono::milliseconds(50);

// A stop and a peer that leaves partway through a buffer both count as failed; timed_out is kept
// apart because before login it is worth a warning.
enum class ReadOutcome { filled, closed_at_start, failed, timed_out };

// Fills the whole buffer or says why not. The deadline covers the buffer as a whole, so a peer
// sending one byte at a time gains no extra time by it.
ReadOutcome read_exact(Shared& shared, platform::Socket& socket, std::span<std::uint8_t> buffer,
                       platform::Clock::time_point deadline) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        if (shared.stopping.load()) return ReadOutcome::failed;
        const auto now = shared.clock->now();
        if (now >= deadline) return ReadOutcome::timed_out;
        // Rounding up matters near the end: 0.4 ms left becomes a 1 ms wait, where rounding down
        // would give zero-length waits in a tight loop until the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        auto ready =
            platform::wait_readable(socket, std::min<std::chrono::milliseconds>(left, wait_slice));
        if (!ready) return ReadOutcome::failed;
        // Only a slice has passed, so the loop goes back to check the stop flag and the deadline
        // again.
        if (!*ready) continue;
        auto got = socket.receive(buffer.subspan(filled));
        if (!got) {
            if (platform::is_interrupted(got.error())) continue;
            return ReadOutcome::failed;
        }
        if (*got == 0) return filled == 0 ? ReadOutcome::closed_at_start : ReadOutcome::failed;
        filled += *got;
    }
    return ReadOutcome::filled;
}

// send may take part of the bytes, so the rest is offered again. After false, part of a packet may
// already be out and the stream can't be continued; the callers end the connection.
bool write_all(platform::Socket& socket, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        auto sent = socket.send(bytes);
        if (!sent) {
            if (platform::is_interrupted(sent.error())) continue;
            return false;
        }
        bytes = bytes.subspan(*sent);
    }
    return true;
}

bool write_packet(platform::Socket& socket, std::int32_t id, std::int32_t type,
                  std::string_view body) {
    // The encoded vector is a temporary that lives until write_all returns, so the span over it
    // stays valid.
    return write_all(socket, encode_packet(id, type, body));
}

// The pieces go out as separate packets under the request's id, in text order. Empty text still
// sends one packet, since reply_pieces never returns an empty list.
bool send_reply(platform::Socket& socket, std::int32_t id, std::string_view text) {
    for (const auto& piece : reply_pieces(text))
        if (!write_packet(socket, id, output_type, piece)) return false;
    return true;
}

std::string held_back_note(std::uint32_t held_back) {
    return held_back == 0 ? std::string()
                          : fmt::format(" ({} more since the last report)", held_back);
}

// The throttle counts by address, the slot's key, while peer is just the text shown in the line.
void log_refusal(Shared& shared, const std::string& address, const std::string& peer) {
    const auto decision =
        shared.throttle.log_decision(RefusalThrottle::Kind::refusal, address, shared.clock->now());
    if (decision.write)
        shared.state->log("WARN", fmt::format("RCON {} from {}{}", "login refused", peer,
                                              held_back_note(decision.held_back)));
}

// Reached only when the login window runs out; a client that hangs up before logging in leaves no
// line.
void log_no_login(Shared& shared, const std::string& address, const std::string& peer) {
    const auto decision =
        shared.throttle.log_decision(RefusalThrottle::Kind::no_login, address, shared.clock->now());
    if (decision.write)
        shared.state->log(
            "WARN",
            fmt::format("RCON connection from {} closed: no login within {} seconds{}", peer,
                        std::chrono::duration_cast<std::chrono::seconds>(shared.limits.login_window)
                            .count(),
                        held_back_note(decision.held_back)));
}

// Serves one connection: reads a length, then that many bytes, then answers by type. Returning is
// the way to close it, since connection_thread cleans up afterwards. Until a login succeeds the
// deadline stays at the end of the login window, whatever else is sent; after that each request
// that keeps the connection open moves it to idle_limit past that request.
void serve_client(Shared& shared, platform::Socket& socket, const RconSlot& slot) {
    auto peer_address = platform::peer_address(socket);
    const std::string peer = peer_address ? platform::ip_text(*peer_address) : "?";
    if (socket.set_no_delay(true)) return;
    (void)socket.set_keep_alive(shared.limits.keep_alive_idle, shared.limits.keep_alive_interval);
    const auto login_deadline = shared.clock->now() + shared.limits.login_window;
    bool logged_in = false;
    std::vector<std::uint8_t> packet;
    // Header and body share this deadline, so a client that sends a length and then stalls is cut
    // off just the same.
    auto deadline = login_deadline;
    for (;;) {
        std::array<std::uint8_t, 4> length_bytes{};
        const auto head = read_exact(shared, socket, length_bytes, deadline);
        if (head == ReadOutcome::timed_out && !logged_in)
            log_no_login(shared, slot.address(), peer);
        if (head != ReadOutcome::filled) return;
        const auto length =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(length_bytes[0]) |
                                      static_cast<std::uint32_t>(length_bytes[1]) << 8 |
                                      static_cast<std::uint32_t>(length_bytes[2]) << 16 |
                                      static_cast<std::uint32_t>(length_bytes[3]) << 24);
        // Checked before the length sizes the buffer, so a bogus field can't cause a huge
        // allocation. It is read as signed: four 0xFF bytes mean -1.
        if (length < min_request_length || length > max_request_length) return;  // not RCON
        packet.assign(static_cast<std::size_t>(length), 0);
        const auto body = read_exact(shared, socket, packet, deadline);
        if (body == ReadOutcome::timed_out && !logged_in)
            log_no_login(shared, slot.address(), peer);
        if (body != ReadOutcome::filled) return;
        const auto request = parse_request(packet);
        // Idle time counts from the last request, fixed before its answer goes out.
        const auto request_time = shared.clock->now();
        // Reads logged_in when it is called, so the flag has to be set before the call for the
        // idle limit to apply.
        const auto next_deadline = [&] {
            return logged_in ? request_time + shared.limits.idle_limit : login_deadline;
        };
        if (request.type == login_type) {
            // An empty password is refused before any comparison. A connection may log in again,
            // but a wrong password ends it even if it was already logged in.
            if (!request.body.empty() && http::secrets_equal(request.body, shared.password)) {
                logged_in = true;
                deadline = next_deadline();
                if (!write_packet(socket, request.id, login_reply_type, {})) return;
                continue;
            }
            log_refusal(shared, slot.address(), peer);
            const auto now = shared.clock->now();
            // Fixed before the reply goes out, so the wait counts from the refusal itself.
            const auto until = now + shared.throttle.refusal_delay(slot.address(), now);
            // The id -1 marks the refusal, where a successful login echoes the request's id. The
            // wait happens on this thread with the slot still held, so a refused connection keeps
            // counting against its address until the delay is over.
            if (write_packet(socket, -1, login_reply_type, {})) {
                // The peer leaving ends the wait early; nothing else does but a stop.
                std::array<std::uint8_t, 512> scratch{};
                while (!shared.stopping.load() && shared.clock->now() < until) {
                    auto ready = platform::wait_readable(socket, wait_slice);
                    if (!ready) break;
                    if (!*ready) continue;
                    auto got = socket.receive(scratch);  // what it still sends is dropped
                    // On an error the loop ends unless the call was merely interrupted; on success
                    // it ends when zero bytes mean that the peer has closed.
                    if (!got ? !platform::is_interrupted(got.error()) : *got == 0) break;
                }
            }
            return;
        }
        deadline = next_deadline();
        if (request.type == command_type) {
            // A command before login gets the refusal packet but neither a delay nor a count in
            // the throttle. The connection stays open, with the login deadline unchanged.
            if (!logged_in) {
                if (!write_packet(socket, -1, login_reply_type, {})) return;
                continue;
            }
            // The command's own running time counts toward the idle limit, because the deadline
            // was set from request_time before it ran.
            if (!send_reply(socket, request.id,
                            run_rcon_command(*shared.state, request.body, *shared.clock)))
                return;
            continue;
        }
        // Other types are answered whether logged in or not. The cast prints negative types as
        // their 32-bit pattern, so -1 shows as ffffffff.
        if (!send_reply(
                socket, request.id,
                fmt::format("Unknown request {:x}", static_cast<std::uint32_t>(request.type))))
            return;
    }
}

// Wraps serve_client with registration and cleanup. The order is fixed: unregister the socket,
// close it, give the slot back, and lower the thread count last, because the destructor may return
// once that count is zero.
void connection_thread(const std::shared_ptr<Shared>& shared, platform::Socket socket,
                       RconSlot slot) {
    {
        std::lock_guard lock(shared->mutex);
        shared->sockets.insert(&socket);
    }
    serve_client(*shared, socket, slot);
    {
        std::lock_guard lock(shared->mutex);
        shared->sockets.erase(&socket);
    }
    // Closing before the slot is released keeps the number of open sockets within the limits; the
    // other way round, a new connection could get in while this one was still open.
    socket = platform::Socket();
    { RconSlot released = std::move(slot); }
    // Held to the end of the function, so the count and its notification reach the destructor
    // together. Shared itself stays alive through the thread's own shared_ptr.
    std::lock_guard lock(shared->mutex);
    --shared->threads;
    shared->ended.notify_all();
}

// Accepts until the stop flag is seen, waiting in slices so that an idle listener notices it too.
// It waits on no client, as the talking happens on the connection threads.
void accept_loop(const std::shared_ptr<Shared>& shared) {
    while (!shared->stopping.load()) {
        auto ready = platform::wait_readable(shared->listener.socket(), wait_slice);
        if (ready && !*ready) continue;
        // A failed wait is passed on as if accept had failed, so both kinds of error take the same
        // pause below.
        auto socket = ready ? shared->listener.accept() : std::unexpected(ready.error());
        if (!socket) {
            // Out of descriptors every accept fails at once; the pause keeps this from spinning.
            shared->clock->sleep_for(accept_error_pause);
            continue;
        }
        auto peer = platform::peer_address(*socket);
        auto slot = shared->slots.try_take(peer ? platform::ip_text(*peer) : "0.0.0.0");
        if (!slot) continue;  // closed unanswered
        {
            // Counted before the thread starts; otherwise a quick thread could lower the count
            // first, or the destructor could see zero while a thread was on its way.
            std::lock_guard lock(shared->mutex);
            ++shared->threads;
        }
        // Socket and slot can be moved but not copied; holding them by shared_ptr keeps the lambda
        // copyable. If no thread starts, dropping the lambda closes the socket and returns the
        // slot.
        auto started = platform::start_detached_thread(
            "rcon-client", platform::small_thread_stack,
            [shared, s = std::make_shared<platform::Socket>(std::move(*socket)),
             held = std::make_shared<std::optional<RconSlot>>(std::move(slot))]() mutable {
                connection_thread(shared, std::move(*s), std::move(**held));
                held->reset();
            });
        if (!started) {
            std::lock_guard lock(shared->mutex);
            // No notification is needed: accepting is still true here, so the destructor can't
            // finish before the one sent at the end of this function.
            --shared->threads;
        }
    }
    std::lock_guard lock(shared->mutex);
    shared->accepting = false;
    shared->ended.notify_all();
}

// Tries the resolved addresses in order and keeps the first that binds. After several failures,
// the text in failure is that of the last one; it means something only when nothing is returned.
std::optional<platform::Listener> bind_first(const std::string& host, std::uint16_t port,
                                             std::string& failure) {
    auto addresses = platform::resolve_tcp(host, port);
    if (!addresses) {
        failure = addresses.error();
        return std::nullopt;
    }
    failure = "no address";
    for (const auto& address : *addresses) {
        auto listener = platform::Listener::bind(address);
        if (listener) return std::move(*listener);
        failure = core::system_error_text(listener.error());
    }
    return std::nullopt;
}

}  // namespace

// Blocks until the accept thread and the connection threads are done. A command still waiting for
// the engine therefore holds it up.
RconServer::~RconServer() {
    if (!shared_) return;
    // Set before the sockets are shut down: a connection that registers after the loop below finds
    // the flag at its first read.
    shared_->stopping.store(true);
    std::unique_lock lock(shared_->mutex);
    for (auto* socket : shared_->sockets) socket->shutdown_both();
    // The wait gives up the mutex, which the ending threads need to unregister and count
    // themselves out.
    shared_->ended.wait(lock, [&] { return !shared_->accepting && shared_->threads == 0; });
}

int RconServer::open_connections() const {
    return shared_->slots.open();
}

// A null server is a success that means RCON is off: disabled, a bad port, no password or no
// address to bind, the last three with a warning. An error is returned when the properties can't
// be prepared, the bound address can't be read or the accept thread doesn't start.
std::expected<std::unique_ptr<RconServer>, core::Error> start_rcon(
    std::shared_ptr<ServerState> state, RconOptions options) {
    auto& clock = options.clock != nullptr ? *options.clock : state->clock();
    VELMORA_TRY_ASSIGN(auto properties,
                       service_properties::prepare_service_properties(state->folder(), clock));
    const auto& model = properties.model;
    if (!model.enable_rcon) return nullptr;
    // Must come before the cast to 16 bits below, which would turn 65536 into 0.
    if (model.rcon_port < 1 || model.rcon_port > 65535) {
        state->log("WARN",
                   fmt::format("Invalid rcon port {} found in server.properties, rcon disabled!",
                               model.rcon_port));
        return nullptr;
    }
    if (model.rcon_password.empty()) {
        state->log("WARN", "No rcon password set in server.properties, rcon disabled!");
        return nullptr;
    }
    // Without a configured address, RCON listens on all IPv4 interfaces.
    const std::string host = model.server_ip.empty() ? "0.0.0.0" : model.server_ip;
    const auto port = static_cast<std::uint16_t>(model.rcon_port);
    std::string failure;
    auto listener = bind_first(host, port, failure);
    if (!listener) {
        state->log("WARN",
                   fmt::format("Unable to initialise RCON on {}:{}: {}", host, port, failure));
        return nullptr;
    }
    auto local = listener->local_address();
    if (!local) return std::unexpected(core::Error(core::system_error_text(local.error())));

    auto shared = std::make_shared<Shared>(options.limits, state, clock, model.rcon_password);
    shared->listener = std::move(*listener);
    auto started = platform::start_detached_thread("rcon", platform::small_thread_stack,
                                                   [shared] { accept_loop(shared); });
    if (!started)
        return std::unexpected(core::Error("RCON: " + core::system_error_text(started.error())));
    std::unique_ptr<RconServer> server(new RconServer());
    server->shared_ = std::move(shared);
    server->address_ = *local;
    state->log("INFO", fmt::format("RCON running on {}:{}", host, local->port()));
    return server;
}

}  // namespace velmora::server::rcon
