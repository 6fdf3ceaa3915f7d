// The RCON listener: thread "rcon" accepts, each admitted connection runs on a thread
// "rcon-client" that reads requests, checks the password and hands commands to the engine.
// `run` starts it once and keeps it for the life of the process; dropping the handle (tests
// do) stops it and waits for its connections to end.
#pragma once

#include <chrono>
#include <expected>
#include <memory>

#include "velmora/core/error.hpp"
#include "velmora/platform/clock.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/server/rcon/refusal_throttle.hpp"
#include "velmora/server/server_state.hpp"

namespace velmora::server::rcon {

struct RconLimits {
    int max_connections = 16;
    int per_address = 4;
    // A connection must log in within this long of being served.
    std::chrono::nanoseconds login_window = std::chrono::seconds(30);
    // A logged-in connection that sends nothing for this long is closed, so clients that
    // vanished cannot hold slots for ever.
    std::chrono::nanoseconds idle_limit = std::chrono::minutes(15);
    // TCP keep-alive: a peer gone without a word is noticed within about a minute and a half.
    std::chrono::milliseconds keep_alive_idle = std::chrono::seconds(60);
    std::chrono::milliseconds keep_alive_interval = std::chrono::seconds(10);
    ThrottleLimits refusals;
};

struct RconOptions {
    platform::Clock* clock = nullptr;  // the state's clock when null
    RconLimits limits;
};

class RconServer {
  public:
    ~RconServer();
    RconServer(const RconServer&) = delete;
    RconServer& operator=(const RconServer&) = delete;

    [[nodiscard]] const platform::SocketAddress& address() const { return address_; }
    [[nodiscard]] int open_connections() const;

    // What the listener and its connections share; defined with them.
    struct Shared;

  private:
    friend std::expected<std::unique_ptr<RconServer>, core::Error> start_rcon(
        std::shared_ptr<ServerState>, RconOptions);
    RconServer() = default;

    std::shared_ptr<Shared> shared_;
    platform::SocketAddress address_;
};

// Reads server.toml and server.properties and starts listening. Null when RCON is off
// (disabled, a bad port, no password, or the address can't be bound: warnings say why); an
// error when the settings can't be read or the listener can't start.
[[nodiscard]] std::expected<std::unique_ptr<RconServer>, core::Error> start_rcon(
    std::shared_ptr<ServerState> state, RconOptions options = {});

}  // namespace velmora::server::rcon
