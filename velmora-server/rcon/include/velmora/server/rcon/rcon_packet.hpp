// The RCON wire format: little-endian length, request id and type, a UTF-8 body and two zero
// bytes. Requests are read whole and taken apart here; replies are built whole, so each goes
// out with one write, and long results are cut into pieces a client can take.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::server::rcon {

// The length field a request may carry: an empty body with its terminator at least, and at
// most 1460 bytes on the wire.
inline constexpr std::int32_t min_request_length = 10;
inline constexpr std::int32_t max_request_length = 1456;

inline constexpr std::int32_t login_type = 3;
inline constexpr std::int32_t command_type = 2;
inline constexpr std::int32_t login_reply_type = 2;
inline constexpr std::int32_t output_type = 0;

// A reply piece holds at most this many UTF-16 code units.
inline constexpr std::size_t reply_piece_units = 4096;

struct RconRequest {
    std::int32_t id = 0;
    std::int32_t type = 0;
    std::string body;  // up to the first zero byte, invalid UTF-8 replaced by U+FFFD
};

// `packet` is what follows the length field, at least min_request_length bytes.
[[nodiscard]] RconRequest parse_request(std::span<const std::uint8_t> packet);

// One whole packet: length, id, type, body, two zero bytes.
[[nodiscard]] std::vector<std::uint8_t> encode_packet(std::int32_t id, std::int32_t type,
                                                      std::string_view body);

// The text cut into pieces of reply_piece_units UTF-16 units (only the last shorter), each
// back in UTF-8; a surrogate half cut from its partner becomes "?". An empty text is one
// empty piece.
[[nodiscard]] std::vector<std::string> reply_pieces(std::string_view text);

}  // namespace velmora::server::rcon
