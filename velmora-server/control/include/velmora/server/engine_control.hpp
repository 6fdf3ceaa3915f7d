// Client of the engine's local control endpoint: the engine writes `.velmora/engine.json`
// with a port and a token; a client connects to 127.0.0.1, proves itself with "auth <token>"
// and then sends one request line per JSON reply line. A connection is owned by one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/platform/clock.hpp"
#include "velmora/platform/socket.hpp"

namespace velmora::server {

struct ControlError {
    enum class Kind { invalid_input, invalid_data, permission_denied, unexpected_end, system };
    Kind kind = Kind::system;
    std::string message;
};

class EngineControl {
  public:
    static constexpr std::chrono::seconds default_read_timeout{30};
    // A reply line longer than this is refused as invalid data; the connection is then out
    // of step and every later request on it fails.
    static constexpr std::size_t max_reply_bytes = 16 * 1024 * 1024;
    // The endpoint file is a few dozen bytes; a large one is not an endpoint.
    static constexpr std::uintmax_t max_endpoint_file_bytes = 64 * 1024;

    // Reads the endpoint file of the server folder, connects and authenticates. Read
    // time-outs are measured on `clock`.
    [[nodiscard]] static std::expected<EngineControl, ControlError> connect(
        const std::filesystem::path& server_dir,
        platform::Clock& clock = platform::Clock::system());

    // Sends one request line and reads its one JSON reply line.
    [[nodiscard]] std::expected<nlohmann::json, ControlError> request(std::string_view text);

    // Each read of reply data waits at most this long (a slow request may raise it).
    [[nodiscard]] std::expected<void, ControlError> set_read_timeout(
        std::chrono::milliseconds timeout);

  private:
    EngineControl(platform::Socket writer, platform::Socket reader, platform::Clock& clock)
        : writer_(std::move(writer)), reader_(std::move(reader)), clock_(&clock) {}

    [[nodiscard]] std::expected<std::string, ControlError> read_line();
    // Waits for reply data until the read time-out has passed on the clock.
    [[nodiscard]] std::expected<void, ControlError> wait_for_data(
        platform::Clock::time_point deadline);

    platform::Socket writer_;
    platform::Socket reader_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(8192);
    std::size_t buffered_begin_ = 0;
    std::size_t buffered_end_ = 0;
    platform::Clock* clock_;
    std::chrono::milliseconds read_timeout_ = default_read_timeout;
    bool out_of_step_ = false;
};

// What became of one request sent with engine_request_once.
enum class EngineRequestOutcome {
    accepted,  // a reply came back and it is not an object holding "error"
    refused,   // the reply is an object holding "error"
    failed,    // no reply: no endpoint, a refused token, a lost connection, a time-out
};

// Opens a connection, sends one line, reads one reply and closes. A line holding a line break
// is never sent: it fails.
[[nodiscard]] EngineRequestOutcome engine_request_once(const std::filesystem::path& server_dir,
                                                       std::string_view line);

}  // namespace velmora::server
