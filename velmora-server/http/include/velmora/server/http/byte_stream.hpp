// What the HTTP reader and writer need of a connection: read up to n bytes, write a whole
// buffer. The control API and the panel run them over a TCP socket; tests over scripted bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <system_error>

#include "velmora/platform/socket.hpp"

namespace velmora::server::http {

class ByteStream {
  public:
    virtual ~ByteStream() = default;
    // 0 at the peer's orderly shutdown.
    [[nodiscard]] virtual std::expected<std::size_t, std::error_code> read_some(
        std::span<std::uint8_t> buffer) = 0;
    [[nodiscard]] virtual std::expected<void, std::error_code> write_all(
        std::span<const std::uint8_t> bytes) = 0;
    // For writers that keep a connection open: a write blocked this long fails.
    virtual void set_write_timeout(std::chrono::milliseconds) {}
    // Without waiting: whether the peer has closed its end.
    [[nodiscard]] virtual bool peer_gone() { return false; }
};

// A stream over a connected socket it does not own.
class SocketStream final : public ByteStream {
  public:
    explicit SocketStream(platform::Socket& socket) : socket_(socket) {}
    [[nodiscard]] std::expected<std::size_t, std::error_code> read_some(
        std::span<std::uint8_t> buffer) override;
    [[nodiscard]] std::expected<void, std::error_code> write_all(
        std::span<const std::uint8_t> bytes) override;
    void set_write_timeout(std::chrono::milliseconds timeout) override;
    [[nodiscard]] bool peer_gone() override;
    [[nodiscard]] platform::Socket& socket() { return socket_; }

  private:
    platform::Socket& socket_;
    std::optional<std::chrono::milliseconds> write_timeout_;
};

}  // namespace velmora::server::http
