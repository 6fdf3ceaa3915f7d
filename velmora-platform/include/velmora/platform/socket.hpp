// The platform layer's TCP calls: an owning socket handle, name resolution, connect with a
// time-out, a listener, and the few socket options the protocol connection sets. Errors
// are the system's own codes; callers turn them into their own messages.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velmora::platform {

// One resolved socket address (IPv4 or IPv6) with its port.
class SocketAddress {
  public:
    SocketAddress() = default;
    [[nodiscard]] bool is_ipv4() const;
    [[nodiscard]] bool is_ipv6() const;
    [[nodiscard]] std::uint16_t port() const;
    // "127.0.0.1:25565" or "[::1]:25565"
    [[nodiscard]] std::string to_string() const;
    // The address in network byte order: 4 bytes for IPv4, 16 for IPv6, none when empty.
    [[nodiscard]] std::vector<std::uint8_t> address_bytes() const;

    [[nodiscard]] static std::optional<SocketAddress> from_literal(std::string_view ip,
                                                                   std::uint16_t port);

    // Raw access for the platform code.
    [[nodiscard]] const void* data() const { return storage_; }
    [[nodiscard]] std::size_t size() const { return length_; }
    void assign(const void* address, std::size_t length);

  private:
    alignas(8) unsigned char storage_[128] = {};
    std::size_t length_ = 0;
};

// Resolves a host name or address literal; the error is the resolver's own text.
[[nodiscard]] std::expected<std::vector<SocketAddress>, std::string> resolve_tcp(
    const std::string& host, std::uint16_t port);

class Socket {
  public:
#ifdef _WIN32
    using Handle = std::uintptr_t;
    static constexpr Handle invalid_handle = ~static_cast<Handle>(0);
#else
    using Handle = int;
    static constexpr Handle invalid_handle = -1;
#endif

    Socket() = default;
    explicit Socket(Handle handle) : handle_(handle) {}
    ~Socket();
    Socket(Socket&& other) noexcept : handle_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // A TCP connection to `address`, waiting at most `timeout` for it to be established.
    [[nodiscard]] static std::expected<Socket, std::error_code> connect(
        const SocketAddress& address, std::chrono::milliseconds timeout);

    [[nodiscard]] bool is_open() const {
        return handle_ != invalid_handle;
    }
    [[nodiscard]] Handle handle() const {
        return handle_;
    }
    [[nodiscard]] Handle release() {
        const Handle h = handle_;
        handle_ = invalid_handle;
        return h;
    }

    // A second handle on the same socket.
    [[nodiscard]] std::expected<Socket, std::error_code> try_clone() const;
    // 0 when the peer closed (or the socket was shut down).
    [[nodiscard]] std::expected<std::size_t, std::error_code> receive(
        std::span<std::uint8_t> buffer);
    [[nodiscard]] std::expected<std::size_t, std::error_code> send(
        std::span<const std::uint8_t> bytes);
    // Shuts both directions down; errors are of no use to the caller and are dropped.
    void shutdown_both();

    [[nodiscard]] std::error_code set_no_delay(bool on);
    [[nodiscard]] std::error_code set_keep_alive(std::chrono::milliseconds idle,
                                                 std::chrono::milliseconds interval);
    // Receive time-out in milliseconds; nothing means no time-out.
    [[nodiscard]] std::error_code set_receive_timeout(std::optional<std::uint32_t> milliseconds);

    [[nodiscard]] std::expected<SocketAddress, std::error_code> local_address() const;

  private:
    Handle handle_ = invalid_handle;
};

// A listening TCP socket.
class Listener {
  public:
    [[nodiscard]] static std::expected<Listener, std::error_code> bind(const SocketAddress& address,
                                                                       int backlog = 64);
    [[nodiscard]] std::expected<Socket, std::error_code> accept();
    [[nodiscard]] std::expected<SocketAddress, std::error_code> local_address() const {
        return socket_.local_address();
    }
    [[nodiscard]] Socket& socket() { return socket_; }

  private:
    Socket socket_;
};

// Whether a listener could take the address now: binds without listening and closes at once,
// so two probes of one port never clash while a listening socket still makes it fail.
[[nodiscard]] std::error_code probe_listen(const SocketAddress& address);

// Error classes the connection treats specially.
[[nodiscard]] bool is_interrupted(std::error_code code);
[[nodiscard]] bool is_would_block_or_timed_out(std::error_code code);

}  // namespace velmora::platform
