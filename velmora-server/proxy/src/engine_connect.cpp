// Connecting to the engine's literal loopback address straight from the address we hold.
#include "velmora/server/proxy/engine_connect.hpp"

#include <fmt/format.h>

#include "velmora/protocol/decode_error.hpp"

namespace velmora::server::proxy {

protocol::DecodeResult<protocol::Connection> connect_engine(const platform::SocketAddress& address,
                                                            std::chrono::milliseconds timeout) {
    auto socket = platform::Socket::connect(address, timeout);
    if (!socket)
        return std::unexpected(protocol::DecodeError::from_str(
            fmt::format("Connection refused: {}", socket.error().message())));
    // The engine is a local process: the kernel sees it go, so no keep-alive probes are set.
    if (const auto ec = socket->set_no_delay(true))
        return std::unexpected(protocol::DecodeError::from_io(ec));
    return protocol::Connection::create(protocol::Stream(std::move(*socket)));
}

}  // namespace velmora::server::proxy
