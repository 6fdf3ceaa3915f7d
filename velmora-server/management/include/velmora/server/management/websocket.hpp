// WebSocket framing of the management stream: client frames are read into whole text
// messages within fixed limits, pings and closes are answered, and server frames are written
// whole so the frames of two threads never interleave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "velmora/server/management/management_stream.hpp"

namespace velmora::server::management::websocket {

inline constexpr std::size_t message_limit = 65536;
inline constexpr std::size_t control_limit = 125;

enum class Opcode : std::uint8_t {
    continuation = 0,
    text = 1,
    binary = 2,
    close = 8,
    ping = 9,
    pong = 10
};

// A text message, none when the client ended the connection or closed it, or why the
// connection must end (never sent or shown).
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_message(
    ManagementStream& stream);

// The whole frame: FIN, no mask, the shortest length form.
[[nodiscard]] std::string encode_frame(Opcode opcode, std::span<const std::uint8_t> payload);
[[nodiscard]] std::expected<void, std::error_code> write_frame(
    ManagementStream& stream, Opcode opcode, std::span<const std::uint8_t> payload);
[[nodiscard]] std::expected<void, std::error_code> write_text(ManagementStream& stream,
                                                              std::string_view text);
// A close frame with `status`, then the stream's shutdown; failures are of no use here.
void close_connection(ManagementStream& stream, std::uint16_t status = 1000);

// What a close frame from the client is answered with: its status when it is one a peer may
// send, 1002 for a malformed or reserved one, nothing for an empty close.
[[nodiscard]] std::string close_reply_payload(std::span<const std::uint8_t> payload);

// The accept value of the opening handshake for a client's key.
[[nodiscard]] std::string accept_value(std::string_view key);

}  // namespace velmora::server::management::websocket
