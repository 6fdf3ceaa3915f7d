// Reading reply lines from the control socket through one buffer of 8192 bytes: bytes after
// a line's end stay buffered for the next line. A line may be longer than the buffer and is
// gathered across reads, up to a cap that keeps a runaway peer from filling memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

#include "velmora/platform/socket.hpp"

namespace velmora::ctl {

class LineReader {
  public:
    static constexpr std::size_t buffer_bytes = 8192;
    static constexpr std::size_t max_line_bytes = 64u << 20;

    enum class Failure { system, too_long };
    struct ReadError {
        Failure failure = Failure::system;
        std::error_code code;
    };

    explicit LineReader(platform::Socket socket) : socket_(std::move(socket)) {}

    // The bytes up to and including the next line feed, or up to the end of the stream
    // (empty when it ended before any byte). Interrupted receives are repeated.
    [[nodiscard]] std::expected<std::string, ReadError> read_line();

    [[nodiscard]] platform::Socket& socket() { return socket_; }

  private:
    platform::Socket socket_;
    std::array<std::uint8_t, buffer_bytes> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace velmora::ctl
