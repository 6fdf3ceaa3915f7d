// Byte streams over a socket for the HTTP reader and writer.
#include "velmora/server/api/byte_stream.hpp"

#include "velmora/platform/socket_control.hpp"

namespace velmora::server::api {

// One receive, which may fill only part of the buffer; interruptions reach the caller as errors.
std::expected<std::size_t, std::error_code> SocketStream::read_some(
    std::span<std::uint8_t> buffer) {
    return socket_.receive(buffer);
}

// Sends until nothing is left: if 600 of 1000 bytes go out, the next turn sends the last 400.
// After an error, part may already be sent.
std::expected<void, std::error_code> SocketStream::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        auto sent = socket_.send(bytes);
        if (!sent) {
            if (platform::is_interrupted(sent.error())) continue;
            return std::unexpected(sent.error());
        }
        // Without this, a send that takes nothing would loop forever.
        if (*sent == 0) return std::unexpected(std::make_error_code(std::errc::broken_pipe));
        bytes = bytes.subspan(*sent);
    }
    return {};
}

void SocketStream::set_write_timeout(std::chrono::milliseconds timeout) {
    (void)platform::set_send_timeout(socket_, static_cast<std::uint32_t>(timeout.count()));
}

bool SocketStream::peer_gone() {
    return platform::peer_has_gone(socket_);
}

}  // namespace velmora::server::api
