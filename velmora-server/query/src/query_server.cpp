// The query responder's socket and thread.
#include "velmora/server/query/query_server.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "velmora/core/try.hpp"
#include "velmora/platform/detached_thread.hpp"
#include "velmora/platform/udp_socket.hpp"
#include "velmora/server/service_properties/service_properties.hpp"

namespace velmora::server::query {

// Runs the query service on one background thread. start_query reads the settings, binds a UDP
// socket and hands it with a responder to that thread, which then repeats receive, purge, answer
// and send. The thread and the QueryServer handle each hold a shared_ptr to this struct, so it
// outlives whichever of them ends first. Dropping the handle sets stopping, wakes the thread with
// a datagram and blocks until ended is true.
struct QueryServer::Shared {
    Shared(platform::UdpSocket s, QueryResponder r)
        : socket(std::move(s)), responder(std::move(r)) {}
    platform::UdpSocket socket;
    QueryResponder responder;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable ended_changed;
    bool ended = false;  // guarded by mutex
};

namespace {

// Bounds how long the loop can go without looking at stopping if the wake-up datagram is lost, and
// how long an idle socket can delay a purge.
constexpr std::uint32_t receive_timeout_ms = 500;
constexpr std::size_t largest_datagram = 1460;

// Once the thread has started, only this loop uses the responder, so its calls need no lock. The
// status is built inside answer, so later datagrams wait in the socket meanwhile.
void respond_loop(QueryServer::Shared& shared) {
    std::array<std::uint8_t, largest_datagram> buffer{};
    while (!shared.stopping.load()) {
        platform::SocketAddress sender;
        auto got = shared.socket.receive_from(buffer, sender);
        // Runs before the result is checked, so a time-out with no traffic still purges.
        shared.responder.purge_if_due();
        if (!got) continue;  // the time-out, an oversized datagram, a reported network error
        // The buffer is reused, so the span stops at the received length to keep out bytes of an
        // earlier datagram.
        auto reply = shared.responder.answer(std::span(buffer.data(), *got), sender);
        if (reply) (void)shared.socket.send_to(*reply, sender);
    }
}

}  // namespace

QueryServer::~QueryServer() {
    if (!shared_) return;
    // Must come before the wake-up datagram: otherwise the loop could consume it, still read false
    // and wait again.
    shared_->stopping.store(true);
    // One datagram of our own ends the thread's wait at once.
    auto wake = address_;
    if (auto any = platform::ip_text(address_); any == "0.0.0.0" || any == "::")
        wake = *platform::SocketAddress::from_literal(any == "::" ? "::1" : "127.0.0.1",
                                                      address_.port());
    // The sending socket must be of the target's address family. If it can't be bound, the receive
    // time-out still ends the wait.
    if (auto socket = platform::UdpSocket::bind(
            *platform::SocketAddress::from_literal(wake.is_ipv6() ? "::" : "0.0.0.0", 0)))
        (void)socket->send_to(std::span<const std::uint8_t>(), wake);
    std::unique_lock lock(shared_->mutex);
    // The predicate covers a thread that ended before this wait began, whose notification would
    // otherwise be missed.
    shared_->ended_changed.wait(lock, [&] { return shared_->ended; });
}

std::expected<std::unique_ptr<QueryServer>, core::Error> start_query(
    std::shared_ptr<ServerState> state, QueryOptions options) {
    // The thread keeps using this reference, so a clock given in the options must outlive the
    // server.
    auto& clock = options.clock != nullptr ? *options.clock : state->clock();
    VELMORA_TRY_ASSIGN(auto properties,
                       service_properties::prepare_service_properties(state->folder(), clock));
    const auto& model = properties.model;
    if (!model.enable_query) return nullptr;
    // Checked before the narrowing to 16 bits below, which would turn 65536 into 0.
    if (model.query_port < 1 || model.query_port > 65535) {
        state->log(
            "WARN",
            fmt::format("Invalid query port {} found in server.properties (queries disabled)",
                        model.query_port));
        return nullptr;
    }
    const std::string host = model.server_ip.empty() ? "0.0.0.0" : model.server_ip;
    const auto port = static_cast<std::uint16_t>(model.query_port);
    std::optional<platform::UdpSocket> socket;
    std::string failure = "no address";
    if (auto addresses = platform::resolve_tcp(host, port); !addresses) {
        failure = addresses.error();
    } else {
        // The first address that binds wins; if none does, the warning carries the last error.
        for (const auto& address : *addresses) {
            auto bound = platform::UdpSocket::bind(address);
            if (bound) {
                socket = std::move(*bound);
                break;
            }
            failure = core::system_error_text(bound.error());
        }
    }
    if (!socket) {
        state->log("WARN", fmt::format("Unable to initialise query system on {}:{}: {}", host, port,
                                       failure));
        return nullptr;
    }
    // Read before the socket is moved into the shared state.
    auto local = socket->local_address();
    if (!local) return std::unexpected(core::Error(core::system_error_text(local.error())));
    if (auto failed = socket->set_receive_timeout(receive_timeout_ms); failed)
        return std::unexpected(core::Error("query: " + core::system_error_text(failed)));

    auto outward = options.outward ? options.outward : OutwardAddress(probe_outward_address);
    QueryResponder responder(
        clock,
        [state, settings = std::move(properties.settings), &clock, outward] {
            return build_query_status(*state, settings, clock, outward);
        },
        random_challenge_token, options.limits);
    auto shared = std::make_shared<QueryServer::Shared>(std::move(*socket), std::move(responder));
    auto started = platform::start_detached_thread("query", platform::small_thread_stack, [shared] {
        respond_loop(*shared);
        std::lock_guard lock(shared->mutex);
        shared->ended = true;
        shared->ended_changed.notify_all();
    });
    if (!started)
        return std::unexpected(core::Error("query: " + core::system_error_text(started.error())));
    // Created only after the thread has started, because the destructor waits for ended, which
    // only the thread sets.
    std::unique_ptr<QueryServer> server(new QueryServer());
    server->shared_ = std::move(shared);
    server->address_ = *local;
    state->log("INFO", fmt::format("Query running on {}:{}", host, local->port()));
    return server;
}

}  // namespace velmora::server::query
