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

    // Reads the endpoint file of the server folder, connects and authenticates.
    [[nodiscard]] static std::expected<EngineControl, ControlError> connect(
        const std::filesystem::path& server_dir);

    // Sends one request line and reads its one JSON reply line.
    [[nodiscard]] std::expected<nlohmann::json, ControlError> request(std::string_view text);

    // Each read of reply data waits at most this long (a slow request may raise it).
    [[nodiscard]] std::expected<void, ControlError> set_read_timeout(std::chrono::milliseconds timeout);

private:
    EngineControl(platform::Socket writer, platform::Socket reader)
        : writer_(std::move(writer)), reader_(std::move(reader)) {}

    [[nodiscard]] std::expected<std::string, ControlError> read_line();

    platform::Socket writer_;
    platform::Socket reader_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(8192);
    std::size_t buffered_begin_ = 0;
    std::size_t buffered_end_ = 0;
};

// Opens a connection, sends one line, reads one reply and closes. True when a reply came
// back and it is not an object holding "error"; every failure is false.
[[nodiscard]] bool engine_request_once(const std::filesystem::path& server_dir,
                                       std::string_view line);

}  // namespace velmora::server
