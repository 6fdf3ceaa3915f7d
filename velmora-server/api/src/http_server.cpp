#include "velmora/server/api/http_server.hpp"

#include <array>

#include "velmora/platform/socket_control.hpp"
#include "velmora/platform/thread_name.hpp"

namespace velmora::server::api {
namespace {

constexpr auto accept_poll = std::chrono::milliseconds(200);
constexpr auto accept_error_pause = std::chrono::milliseconds(50);
// The lingering close: at most this much of the client's leftovers is read, and it ends
// after this many quiet waits in a row.
constexpr std::size_t linger_bytes = 2 * 1024 * 1024;
constexpr int linger_quiet_waits = 4;
constexpr auto linger_wait = std::chrono::milliseconds(250);
constexpr auto stop_grace = std::chrono::seconds(5);

void linger_close(platform::Socket& socket) {
    platform::shutdown_send(socket);
    std::array<std::uint8_t, 8192> scratch{};
    std::size_t drained = 0;
    int quiet = 0;
    while (drained < linger_bytes && quiet < linger_quiet_waits) {
        auto ready = platform::wait_readable(socket, linger_wait);
        if (!ready) return;
        if (!*ready) {
            ++quiet;
            continue;
        }
        auto got = socket.receive(scratch);
        if (!got) {
            if (platform::is_interrupted(got.error())) continue;
            return;
        }
        if (*got == 0) return;
        drained += *got;
        quiet = 0;
    }
}

}  // namespace

std::expected<std::unique_ptr<HttpServer>, std::error_code> HttpServer::start(
    platform::Listener listener, RequestHandler handler, platform::Clock& clock) {
    std::unique_ptr<HttpServer> server(new HttpServer());
    auto address = listener.local_address();
    if (!address) return std::unexpected(address.error());
    server->address_ = *address;
    server->listener_ = std::move(listener);
    server->shared_->handler = std::move(handler);
    server->shared_->clock = &clock;
    try {
        server->accept_thread_ = std::thread([shared = server->shared_, &l = server->listener_] {
            platform::set_current_thread_name("api");
            accept_loop(shared, l);
        });
    } catch (const std::system_error& e) {
        return std::unexpected(e.code());
    }
    return server;
}

HttpServer::~HttpServer() {
    stop();
}

void HttpServer::stop() {
    if (!accept_thread_.joinable()) return;
    shared_->stopping.store(true);
    accept_thread_.join();
    std::unique_lock lock(shared_->mutex);
    for (auto* socket : shared_->sockets) socket->shutdown_both();
    // Connection threads hold the shared part, so one that outlives the grace time is still safe.
    shared_->closed.wait_for(lock, stop_grace, [&] { return shared_->sockets.empty(); });
}

void HttpServer::accept_loop(std::shared_ptr<Shared> shared, platform::Listener& listener) {
    while (!shared->stopping.load()) {
        auto ready = platform::wait_readable(listener.socket(), accept_poll);
        if (ready && !*ready) continue;
        auto socket = ready ? listener.accept() : std::unexpected(ready.error());
        if (!socket) {
            // Running out of descriptors fails every accept at once; a pause keeps the loop
            // from spinning until one is free again.
            shared->clock->sleep_for(accept_error_pause);
            continue;
        }
        auto slot = shared->slots.try_take();
        if (!slot) continue;  // the socket closes here, unanswered
        try {
            std::thread([shared, slot = std::move(*slot), s = std::move(*socket)]() mutable {
                platform::set_current_thread_name("api-client");
                serve(shared, std::move(s));
            }).detach();
        } catch (const std::system_error&) {
            // The lambda never ran: its slot and socket went with it.
        }
    }
}

void HttpServer::serve(const std::shared_ptr<Shared>& shared, platform::Socket socket) {
    {
        std::lock_guard lock(shared->mutex);
        if (shared->stopping.load()) return;
        shared->sockets.insert(&socket);
    }
    (void)socket.set_receive_timeout(
        static_cast<std::uint32_t>(std::chrono::milliseconds(receive_timeout).count()));
    SocketStream stream(socket);
    auto request = read_request(stream, *shared->clock);
    HttpResponse response =
        request ? shared->handler(std::move(*request)) : std::move(request.error());
    write_response(stream, std::move(response));
    linger_close(socket);
    {
        std::lock_guard lock(shared->mutex);
        shared->sockets.erase(&socket);
    }
    shared->closed.notify_all();
}

}  // namespace velmora::server::api
