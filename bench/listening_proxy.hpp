// A player proxy for the benchmarks: listening on a free loopback port, its accept loop on a
// thread of its own until the proxy goes.
#pragma once

#include <memory>
#include <thread>
#include <utility>

#include "velmora/platform/socket.hpp"
#include "velmora/server/proxy/player_proxy.hpp"

namespace velmora::bench {

// Construction binds the listener, reads back its port, sets the game state and only then starts
// the accept thread, so the first connection already meets the requested mode. The thread holds
// its own shares of the proxy and the listener. Destruction shuts the listening socket down and
// then waits for the thread.
class ListeningProxy {
  public:
    explicit ListeningProxy(server::proxy::PlayerProxyConfig config,
                            server::proxy::ProxyMode mode = server::proxy::ProxyMode::Accepting,
                            int backlog = server::proxy::game_port_backlog)
        : proxy_(std::make_shared<server::proxy::PlayerProxy>(std::move(config))),
          listener_(std::make_shared<platform::Listener>(std::move(*platform::Listener::bind(
              *platform::SocketAddress::from_literal("127.0.0.1", 0), backlog)))),
          port_(listener_->local_address()->port()) {
        proxy_->set_game_state({std::nullopt, 1, mode});
        accept_thread_ = std::thread(
            [p = proxy_, l = listener_] { p->accept_loop([&l] { return l->accept(); }); });
    }
    ~ListeningProxy() {
        // The shutdown must come before the join: it ends the blocked accept, without which the
        // join would wait forever.
        listener_->socket().shutdown_both();
        accept_thread_.join();
    }
    ListeningProxy(const ListeningProxy&) = delete;
    ListeningProxy& operator=(const ListeningProxy&) = delete;

    [[nodiscard]] server::proxy::PlayerProxy& proxy() { return *proxy_; }
    [[nodiscard]] const server::proxy::PlayerProxy& proxy() const { return *proxy_; }
    [[nodiscard]] std::uint16_t port() const { return port_; }

  private:
    std::shared_ptr<server::proxy::PlayerProxy> proxy_;
    std::shared_ptr<platform::Listener> listener_;
    // Initialised from listener_, so it must stay declared after it.
    std::uint16_t port_;
    std::thread accept_thread_;
};

}  // namespace velmora::bench
