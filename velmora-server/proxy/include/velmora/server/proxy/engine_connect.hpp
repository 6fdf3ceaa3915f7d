// Connections to the engine. Its address is always a literal on the loopback interface, so
// there is nothing to resolve and only one address to try: the attempt runs on the caller's
// thread instead of a thread of its own.
#pragma once

#include <chrono>

#include "velmora/platform/socket.hpp"
#include "velmora/protocol/connection/connection.hpp"

namespace velmora::server::proxy {

[[nodiscard]] protocol::DecodeResult<protocol::Connection> connect_engine(
    const platform::SocketAddress& address, std::chrono::milliseconds timeout);

}  // namespace velmora::server::proxy
