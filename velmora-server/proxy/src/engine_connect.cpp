// Connecting to the engine's literal loopback address without resolver or attempt threads.
#include "velmora/server/proxy/engine_connect.hpp"

#include "velmora/protocol/connection/connect.hpp"
#include "velmora/server/proxy/game_handshake.hpp"

namespace velmora::proxy {

protocol::DecodeResult<protocol::Connection> connect_engine(const platform::SocketAddress& address,
                                                            std::chrono::milliseconds timeout) {
    auto environment = protocol::ConnectEnvironment::system();
    environment.resolve = [address](const std::string&, std::uint16_t)
        -> std::expected<std::vector<platform::SocketAddress>, std::string> {
        return std::vector{address};
    };
    environment.spawn = [](std::function<void()> attempt, std::size_t) {
        attempt();
        return std::error_code();
    };
    return protocol::connect_parallel(address_ip_text(address), address.port(), timeout,
                                      environment);
}

}  // namespace velmora::proxy
