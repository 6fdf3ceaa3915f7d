// Outgoing connections to a host name that may resolve to several addresses, some of which
// never answer: attempts start in order a quarter of a second apart, each on its own
// "velmora-connect" thread, and the first to connect wins. IPv4 addresses go first.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>

#include "velmora/platform/clock.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/protocol/connection/connection.hpp"

namespace velmora::protocol {

inline constexpr std::chrono::milliseconds connect_attempt_spacing{250};

// What connect_parallel uses of the world; the defaults are the real resolver, TCP connect,
// detached named threads and the system clock.
struct ConnectEnvironment {
    std::function<std::expected<std::vector<platform::SocketAddress>, std::string>(
        const std::string& host, std::uint16_t port)>
        resolve;
    std::function<std::expected<platform::Socket, std::error_code>(
        const platform::SocketAddress& address, std::chrono::milliseconds timeout)>
        connect;
    // Runs one attempt (for the address of that index) on its own thread; an error when the
    // thread cannot be made.
    std::function<std::error_code(std::function<void()> attempt, std::size_t index)> spawn;
    platform::Clock* clock = nullptr;

    [[nodiscard]] static ConnectEnvironment system();
};

// A connection to host:port; `timeout` applies to each attempt on its own.
[[nodiscard]] DecodeResult<Connection> connect_parallel(const std::string& host, std::uint16_t port,
                                                        std::chrono::milliseconds timeout);
[[nodiscard]] DecodeResult<Connection> connect_parallel(const std::string& host, std::uint16_t port,
                                                        std::chrono::milliseconds timeout,
                                                        const ConnectEnvironment& environment);

}  // namespace velmora::protocol
