// The one state of a velmora-ctl run, built by the entry and passed by reference to
// everything that talks to the game, and the control connection it keeps open: the socket
// request lines are written to, and a second handle of it read through an 8192-byte buffer.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "velmora/ctl/failure.hpp"
#include "velmora/ctl/line_reader.hpp"
#include "velmora/platform/clock.hpp"
#include "velmora/platform/socket.hpp"

namespace velmora::ctl {

class Connection {
  public:
    Connection(platform::Socket writer, platform::Socket reader)
        : writer_(std::move(writer)), reader_(std::move(reader)) {}

    // Writes the line and a line feed, reads one reply line and parses it. Write and read
    // failures, a time-out, an end of stream before any byte, bytes that are not UTF-8 and a
    // line past the reader's cap are connection failures (exit 3); a line that is not one
    // JSON value is the not-JSON failure (exit 1).
    [[nodiscard]] Outcome request(const std::string& line);

    // Closes both handles now, so the game sees the connection end.
    void close();

  private:
    platform::Socket writer_;
    LineReader reader_;
};

struct ControlSession {
    std::filesystem::path endpoint;
    std::filesystem::path game_home;
    std::optional<std::string> api_line;
    // Receive time-out of replies in milliseconds; none waits without limit.
    std::optional<std::uint32_t> reply_timeout_ms;
    std::optional<Connection> connection;
    bool paced = false;
    bool paused_by_tool = false;
    bool export_active = false;

    // Waits (sleep, hold, launch's poll) are measured on this clock.
    platform::Clock* clock = &platform::Clock::system();
    // Launch waits this long for the started game's endpoint to answer.
    std::chrono::milliseconds launch_deadline{300'000};
};

// The game's token answer and every probe of the endpoint wait at most this long, so a
// listener that accepts and never answers cannot hold the tool.
inline constexpr std::chrono::milliseconds auth_wait{10'000};

// Sends one request line, connecting (and checking --api) first when the session has no
// connection, and classifies the reply: an object with a member "error" is the game's error.
// A connection failure drops the connection, so the next request connects again.
[[nodiscard]] Outcome connect(ControlSession& session, const std::string& line);

}  // namespace velmora::ctl
