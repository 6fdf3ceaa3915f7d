// Connecting to the engine's literal loopback address straight from the address we hold.
#include "velmora/server/proxy/engine_connect.hpp"

#include <fmt/format.h>

#include "velmora/protocol/decode_error.hpp"

namespace velmora::proxy {

protocol::DecodeResult<protocol::Connection> connect_engine(const platform::SocketAddress& address,
                                                            std::chrono::milliseconds timeout) {
    auto socket = platform::Socket::connect(address, timeout);
    if (!socket)
        return std::unexpected(protocol::DecodeError::from_str(
            fmt::format("Connection refused: {}", socket.error().message())));
    return protocol::Connection::configure_socket(std::move(*socket));
}

}  // namespace velmora::proxy
