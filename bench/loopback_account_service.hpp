// A loopback account service for the proxy benchmarks: it serves the discovery document and
// confirms every player, so online logins run without the real service.
#pragma once

#include <fmt/format.h>

#include <array>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "velmora/platform/socket.hpp"

namespace velmora::bench {

// One thread takes connections in turn: it reads a request up to the end of its headers, picks one
// of two fixed JSON bodies by the path, replies and shuts the connection down. The discovery body
// points back at this same port, so the follow-up verify request lands here too. The thread runs
// until the destructor shuts the listener down and accept fails.
class LoopbackAccountService {
  public:
    LoopbackAccountService() {
        // The listener and port are copied in, so the thread doesn't touch the object itself. Both
        // are set by their member initialisers before this body runs.
        thread_ = std::thread([l = listener_, p = port_] {
            for (;;) {
                auto socket = l->accept();
                if (!socket) return;
                std::string request;
                std::array<std::uint8_t, 4096> buffer{};
                // The headers may arrive in several pieces, so reading goes on until the blank
                // line that ends them; a request body is not waited for.
                while (request.find("\r\n\r\n") == std::string::npos) {
                    auto n = socket->receive(buffer);
                    // This leaves only the read loop: whatever has arrived by then still gets an
                    // answer.
                    if (!n || *n == 0) break;
                    request.append(reinterpret_cast<const char*>(buffer.data()), *n);
                }
                // Any path other than the discovery one gets the player. The doubled braces are
                // fmt's escapes for single ones; the second text isn't formatted and needs none.
                const std::string body =
                    request.starts_with("GET /discovery")
                        ? fmt::format(
                              R"({{"discovery":{{"session":{{"endpoints":{{"verify":{{"uri":"http://127.0.0.1:{}/verify"}}}}}}}}}})",
                              p)
                        : std::string(
                              R"({"id":"069a79f444e94726a5befca90e38aaf5","name":"Bench"})");
                const auto reply = fmt::format(
                    "HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                    body.size(), body);
                (void)socket->send(
                    std::span(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()));
                socket->shutdown_both();
            }
        });
    }
    ~LoopbackAccountService() {
        listener_->socket().shutdown_both();
        thread_.join();
    }
    LoopbackAccountService(const LoopbackAccountService&) = delete;
    LoopbackAccountService& operator=(const LoopbackAccountService&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] std::string discovery_url() const {
        return fmt::format("http://127.0.0.1:{}/discovery", port_);
    }

  private:
    std::shared_ptr<platform::Listener> listener_ = std::make_shared<platform::Listener>(std::move(
        *platform::Listener::bind(*platform::SocketAddress::from_literal("127.0.0.1", 0))));
    // Needs the bound listener, so it must stay declared below it.
    std::uint16_t port_ = listener_->local_address()->port();
    std::thread thread_;
};

}  // namespace velmora::bench
