// One management connection's byte stream, plain TCP or TLS, usable by two threads at once:
// the connection thread waits in reads for as long as its client is silent while the
// notification sender writes whole frames at any moment.
//
// Locks, always in this order: reader, then session (TLS), then writer. The reader lock is the
// only one held while waiting for input; the session lock is let go before each receive.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>

#include <openssl/ssl.h>

#include "velmora/platform/socket.hpp"
#include "velmora/server/http/byte_stream.hpp"

namespace velmora::server::management {

// The TLS server configuration every connection's session is made from; read-only once built.
using TlsServerConfig = std::shared_ptr<SSL_CTX>;

class ManagementStream final : public http::ByteStream {
  public:
    // Two duplicates of `socket`: one only receives, the other sends and shuts down.
    [[nodiscard]] static std::expected<std::shared_ptr<ManagementStream>, std::error_code>
    new_plain(const platform::Socket& socket);
    // The same with a TLS server session; its handshake runs inside the first reads.
    [[nodiscard]] static std::expected<std::shared_ptr<ManagementStream>, std::error_code> new_tls(
        const platform::Socket& socket, const TlsServerConfig& config);

    ~ManagementStream() override;
    ManagementStream(const ManagementStream&) = delete;
    ManagementStream& operator=(const ManagementStream&) = delete;

    // None: reads wait as long as the peer is silent. Zero is refused.
    [[nodiscard]] std::error_code set_read_timeout(std::optional<std::chrono::nanoseconds> timeout);
    // 0 at the end of the stream (also after a shutdown or the peer's close alert).
    [[nodiscard]] std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buffer);
    // Fills the buffer; the end of the stream first is unexpected_end().
    [[nodiscard]] std::expected<void, std::error_code> read_exact(std::span<std::uint8_t> buffer);
    [[nodiscard]] std::expected<void, std::error_code> write_all(
        std::span<const std::uint8_t> bytes) override;
    // The TLS close alert once, then both directions of the socket; a blocked reader returns.
    void shutdown();

    [[nodiscard]] std::expected<std::size_t, std::error_code> read_some(
        std::span<std::uint8_t> buffer) override {
        return read(buffer);
    }
    [[nodiscard]] bool is_tls() const { return ssl_ != nullptr; }

    [[nodiscard]] static std::error_code unexpected_end();
    [[nodiscard]] static std::error_code invalid_data();

  private:
    struct Key {};

  public:
    ManagementStream(Key, platform::Socket reader, platform::Socket writer, SSL* ssl);

  private:
    // With the session lock held: sends what the session has queued.
    [[nodiscard]] std::expected<void, std::error_code> flush_tls();
    [[nodiscard]] std::expected<void, std::error_code> send_all(
        std::span<const std::uint8_t> bytes);

    std::mutex reader_mutex_;
    platform::Socket reader_;  // guarded by reader_mutex_

    std::mutex session_mutex_;
    SSL* ssl_ = nullptr;     // guarded by session_mutex_; null in the plain form
    BIO* input_ = nullptr;   // bytes received, not yet taken by the session
    BIO* output_ = nullptr;  // records the session queued for sending
    bool close_alert_sent_ = false;
    bool failed_ = false;  // the session recorded an error; writes fail from then on

    std::mutex writer_mutex_;
    platform::Socket writer_;  // guarded by writer_mutex_
};

}  // namespace velmora::server::management
