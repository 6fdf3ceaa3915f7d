// Byte streams over a socket for the HTTP reader and writer.
#include "velmora/server/http/byte_stream.hpp"

#include "velmora/platform/socket_control.hpp"

namespace velmora::server::http {

std::expected<std::size_t, std::error_code> SocketStream::read_some(
    std::span<std::uint8_t> buffer) {
    return socket_.receive(buffer);
}

std::expected<void, std::error_code> SocketStream::write_all(std::span<const std::uint8_t> bytes) {
    // The time-out bounds the whole write: a reader that takes a little now and then must not
    // hold the connection longer by restarting the socket's own time-out with each piece.
    const auto deadline = write_timeout_ ? std::chrono::steady_clock::now() + *write_timeout_
                                         : std::chrono::steady_clock::time_point::max();
    while (!bytes.empty()) {
        auto sent = socket_.send(bytes);
        if (!sent) {
            if (platform::is_interrupted(sent.error())) continue;
            return std::unexpected(sent.error());
        }
        if (*sent == 0) return std::unexpected(std::make_error_code(std::errc::broken_pipe));
        bytes = bytes.subspan(*sent);
        if (bytes.empty() || !write_timeout_) continue;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
        if (auto failed =
                platform::set_send_timeout(socket_, static_cast<std::uint32_t>(left.count())))
            return std::unexpected(failed);
    }
    if (write_timeout_)
        (void)platform::set_send_timeout(socket_,
                                         static_cast<std::uint32_t>(write_timeout_->count()));
    return {};
}

void SocketStream::set_write_timeout(std::chrono::milliseconds timeout) {
    write_timeout_ = timeout;
    (void)platform::set_send_timeout(socket_, static_cast<std::uint32_t>(timeout.count()));
}

bool SocketStream::peer_gone() {
    return platform::peer_has_gone(socket_);
}

}  // namespace velmora::server::http
