// One HTTP listener: accepting connections and serving each on its own thread.
#include "velmora/server/api/http_server.hpp"

#include <array>

#include "velmora/core/try.hpp"
#include "velmora/platform/joinable_thread.hpp"
#include "velmora/platform/socket_control.hpp"

namespace velmora::server::api {
namespace {

constexpr auto accept_poll = std::chrono::milliseconds(200);
constexpr auto accept_error_pause = std::chrono::milliseconds(50);
// The lingering close: at most this much of the client's leftovers is read, for at most
// linger_time in all (a client that trickles must not keep its slot), and it ends after
// this many quiet waits in a row.
constexpr std::size_t linger_bytes = 2 * 1024 * 1024;
constexpr auto linger_time = std::chrono::seconds(2);
constexpr int linger_quiet_waits = 4;
constexpr auto linger_wait = std::chrono::milliseconds(250);

void linger_close(platform::Socket& socket, platform::Clock& clock) {
    platform::shutdown_send(socket);
    const auto deadline = clock.now() + linger_time;
    std::array<std::uint8_t, 8192> scratch{};
    std::size_t drained = 0;
    int quiet = 0;
    while (drained < linger_bytes && quiet < linger_quiet_waits && clock.now() < deadline) {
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
    VELMORA_TRY_ASSIGN(server->address_, listener.local_address());
    server->listener_ = std::move(listener);
    server->shared_->handler = std::move(handler);
    server->shared_->clock = &clock;
    auto accept = [shared = server->shared_, &l = server->listener_] { accept_loop(shared, l); };
    VELMORA_TRY_ASSIGN(server->accept_thread_,
                       platform::start_joinable_thread("api", std::move(accept)));
    return server;
}

HttpServer::~HttpServer() {
    stop();
}

void HttpServer::stop() {
    if (!accept_thread_.joinable()) return;
    shared_->stopping.store(true);
    accept_thread_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(shared_->mutex);
        for (auto* socket : shared_->sockets) socket->shutdown_both();
        shared_->waiting.clear();
        workers = std::move(shared_->workers);
    }
    shared_->work.notify_all();
    for (auto& worker : workers) worker.join();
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
        hand_over(shared, std::move(*socket), std::move(*slot));
    }
}

void HttpServer::hand_over(const std::shared_ptr<Shared>& shared, platform::Socket socket,
                           SlotGuard slot) {
    {
        std::lock_guard lock(shared->mutex);
        shared->waiting.emplace_back(std::move(socket), std::move(slot));
        if (static_cast<int>(shared->waiting.size()) > shared->idle) {
            if (auto started =
                    platform::start_joinable_thread("api-client", [shared] { worker(shared); }))
                shared->workers.push_back(std::move(*started));
            else if (shared->workers.empty())
                shared->waiting.clear();  // no thread for it, and no worker at all to serve it
        }
    }
    shared->work.notify_one();
}

void HttpServer::worker(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    ++shared->idle;
    for (;;) {
        shared->work.wait(lock,
                          [&] { return shared->stopping.load() || !shared->waiting.empty(); });
        if (shared->stopping.load()) return;
        --shared->idle;
        auto entry = std::move(shared->waiting.front());
        shared->waiting.pop_front();
        auto& socket = entry.first;
        shared->sockets.insert(&socket);
        lock.unlock();
        serve(*shared, socket);
        lock.lock();
        shared->sockets.erase(&socket);
        lock.unlock();
        // The socket closes before its slot is given back, and the worker counts as idle
        // before that too, so the next connection finds it instead of starting another.
        socket = platform::Socket();
        lock.lock();
        ++shared->idle;
        { SlotGuard released = std::move(entry.second); }
    }
}

void HttpServer::serve(Shared& shared, platform::Socket& socket) {
    (void)socket.set_receive_timeout(
        static_cast<std::uint32_t>(std::chrono::milliseconds(receive_timeout).count()));
    http::SocketStream stream(socket);
    auto request = http::read_request(stream, *shared.clock);
    http::HttpResponse response =
        request ? shared.handler(std::move(*request)) : std::move(request.error());
    http::write_response(stream, std::move(response));
    linger_close(socket, *shared.clock);
}

}  // namespace velmora::server::api
