// The byte stream under a connection: a TCP socket or one end of an in-process pipe.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <system_error>
#include <variant>

#include "velmora/platform/socket.hpp"
#include "velmora/protocol/connection/memory.hpp"
#include "velmora/protocol/decode_error.hpp"

namespace velmora::protocol {

class Stream {
  public:
    explicit Stream(platform::Socket socket) : value_(std::move(socket)) {}
    explicit Stream(MemoryPipeHandle pipe) : value_(std::move(pipe)) {}

    [[nodiscard]] bool is_pipe() const { return std::holds_alternative<MemoryPipeHandle>(value_); }

    // A socket handle is duplicated; a pipe handle becomes a second handle on the same end.
    [[nodiscard]] std::expected<Stream, std::error_code> try_clone() const;
    // 0 at end of stream (including a socket shut down on this side).
    [[nodiscard]] std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buffer);
    [[nodiscard]] std::expected<std::size_t, std::error_code> write(
        std::span<const std::uint8_t> bytes);
    // Ends a blocked read on any clone: a socket shuts down both ways, a pipe end closes.
    void shutdown();
    // Sockets: whole milliseconds rounded up, zero refused; pipes: stored as given.
    [[nodiscard]] DecodeResult<void> set_read_timeout(
        std::optional<std::chrono::nanoseconds> timeout);

    [[nodiscard]] platform::Socket* socket() { return std::get_if<platform::Socket>(&value_); }
    [[nodiscard]] MemoryPipeHandle* pipe() { return std::get_if<MemoryPipeHandle>(&value_); }

  private:
    std::variant<platform::Socket, MemoryPipeHandle> value_;
};

// The socket receive time-out for a duration: whole milliseconds rounded up, capped at
// 4,294,967,295; nothing for zero (which a socket refuses).
[[nodiscard]] std::optional<std::uint32_t> socket_timeout_milliseconds(
    std::chrono::nanoseconds timeout);

}  // namespace velmora::protocol
