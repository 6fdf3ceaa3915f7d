// One HTTP listener: an "api" thread accepts, each connection runs on an "api-client" thread
// of its own with one of the listener's 64 slots, reads one request, hands it to the
// service's handler and writes the one response. The control API and the web panel each run
// one. The "api-client" threads stay for the next connection once one is done: starting and
// ending a thread per request costs more than the request (the kernel has to unmap its stack
// on every core), and there are never more of them than slots.
//
// Closing: the server ends its sending side and reads what the client still sends for a
// short while before it closes, because closing a socket with unread bytes makes the kernel
// reset the connection, and a client whose request was refused before it was read to its end
// (an oversized body, a refused token) would lose the answer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "velmora/platform/clock.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/server/api/connection_slots.hpp"
#include "velmora/server/http/http_exchange.hpp"

namespace velmora::server::api {

inline constexpr std::chrono::seconds receive_timeout{10};

// Turns one request into its response; runs on the connection's thread.
using RequestHandler = std::function<http::HttpResponse(http::HttpRequest&&)>;

class HttpServer {
  public:
    // Serves `listener` until stop(). The clock times each request's deadline.
    [[nodiscard]] static std::expected<std::unique_ptr<HttpServer>, std::error_code> start(
        platform::Listener listener, RequestHandler handler, platform::Clock& clock);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    [[nodiscard]] const platform::SocketAddress& address() const { return address_; }
    // Open connections, for tests and the status of a stop.
    [[nodiscard]] int open_connections() const { return shared_->slots.open(); }
    // Set once stop() begins; long-running responses (event streams) end on it.
    [[nodiscard]] const std::atomic<bool>& stopping() const { return shared_->stopping; }

    // Stops accepting, shuts every open connection down and waits for their threads.
    void stop();

  private:
    struct Shared {
        RequestHandler handler;
        platform::Clock* clock = nullptr;
        ConnectionSlots slots;
        std::atomic<bool> stopping{false};
        std::mutex mutex;
        std::set<platform::Socket*> sockets;  // guarded by mutex: the connections being served
        std::deque<std::pair<platform::Socket, SlotGuard>> waiting;  // guarded by mutex
        std::vector<std::thread> workers;                            // guarded by mutex
        int idle = 0;                  // guarded by mutex: workers waiting for a connection
        std::condition_variable work;  // a connection waits, or the server stops
    };

    HttpServer() = default;
    static void accept_loop(std::shared_ptr<Shared> shared, platform::Listener& listener);
    static void hand_over(const std::shared_ptr<Shared>& shared, platform::Socket socket,
                          SlotGuard slot);
    static void worker(const std::shared_ptr<Shared>& shared);
    static void serve(Shared& shared, platform::Socket& socket);

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    platform::Listener listener_;
    platform::SocketAddress address_;
    std::thread accept_thread_;
};

}  // namespace velmora::server::api
