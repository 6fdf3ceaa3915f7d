// Frame reading and writing. A frame's payload goes straight into the message it belongs to
// (or a control frame's 125 bytes), so a client announcing a huge frame is refused before
// anything is allocated, and no message grows past its limit.
#include "velmora/server/management/websocket.hpp"

#include <array>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "velmora/core/utf8.hpp"

namespace velmora::server::management::websocket {
namespace {

// Reads WebSocket messages sent by a client and writes the server's frames. The reader loops over
// frames, joins fragments into one message, answers pings and closes itself, and hands only whole
// text messages to its caller. An empty result means the session is over and an error means the
// client broke the framing or the stream failed, in which case the caller still has to end the
// connection. Everything written goes through one encoder, and the opening handshake's reply value
// is computed at the end.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Works on eight bytes at a time with the four-byte key laid out twice, then finishes byte by
// byte. For 11 bytes the last three use key[0] to key[2], because the wide part ends on a multiple
// of 8 and so the key starts over there. The copies through memcpy allow a payload at any
// alignment.
void unmask(std::span<std::uint8_t> payload, const std::array<std::uint8_t, 4>& key) {
    std::uint64_t wide;
    std::uint8_t pattern[8];
    for (int i = 0; i < 8; ++i) pattern[i] = key[static_cast<std::size_t>(i % 4)];
    std::memcpy(&wide, pattern, 8);
    std::size_t i = 0;
    for (; i + 8 <= payload.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, payload.data() + i, 8);
        word ^= wide;
        std::memcpy(payload.data() + i, &word, 8);
    }
    for (; i < payload.size(); ++i) payload[i] ^= key[i % 4];
}

// Leaves out 1004 to 1006 and 1015 to 2999, codes an endpoint may not put in a close frame.
bool valid_close_status(std::uint16_t code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
           (code >= 3000 && code <= 4999);
}

}  // namespace

std::string close_reply_payload(std::span<const std::uint8_t> payload) {
    if (payload.empty()) return {};
    // A payload of one byte can't hold a status, so it counts as 0, which fails the check and is
    // answered with 1002. A valid status is echoed without the reason text that may follow it.
    const std::uint16_t code =
        payload.size() < 2 ? 0 : static_cast<std::uint16_t>(payload[0] << 8 | payload[1]);
    if (!valid_close_status(code)) return std::string("\x03\xea", 2);  // 1002, protocol error
    return std::string(reinterpret_cast<const char*>(payload.data()), 2);
}

std::expected<std::optional<std::string>, std::string> read_message(ManagementStream& stream) {
    std::string message;
    bool text = false;
    for (;;) {
        std::array<std::uint8_t, 8> head;
        if (auto r = stream.read_exact(std::span(head).first(2)); !r) {
            // An end of stream where a new frame would start closes the session quietly. Any later
            // end falls inside a frame and is reported as an error.
            if (r.error() == ManagementStream::unexpected_end()) return std::nullopt;
            return std::unexpected(r.error().message());
        }
        const bool fin = (head[0] & 0x80) != 0;
        const auto opcode = static_cast<std::uint8_t>(head[0] & 0x0F);
        if ((head[1] & 0x80) == 0) return std::unexpected("a client's frame must be masked");
        std::uint64_t length = head[1] & 0x7F;
        // A length of 126 announces two more bytes and 127 announces eight, highest byte first.
        // They overwrite head, so the final flag and opcode had to be taken out before this.
        if (length >= 126) {
            const std::size_t n = length == 126 ? 2 : 8;
            if (auto r = stream.read_exact(std::span(head).first(n)); !r)
                return std::unexpected(r.error().message());
            length = 0;
            for (std::size_t i = 0; i < n; ++i) length = length << 8 | head[i];
        }
        // This bound also keeps the payload within the fixed control buffer below.
        if (opcode >= 8 && (!fin || length > control_limit))
            return std::unexpected("a control frame must be whole and at most 125 bytes");
        // The length is tested alone first, so the sum after it adds two numbers of at most 65536
        // and can't overflow. Only a continuation counts what is already held, as other data
        // frames start a message afresh.
        if (length > message_limit || (opcode == 0 && message.size() + length > message_limit))
            return std::unexpected("the message is longer than 65536 bytes");
        if (opcode > 2 && opcode != 8 && opcode != 9 && opcode != 10)
            return std::unexpected("unknown frame opcode");
        std::array<std::uint8_t, 4> key;
        if (auto r = stream.read_exact(key); !r) return std::unexpected(r.error().message());

        // Control frames may arrive between the fragments of a message, so this branch leaves
        // message and text untouched.
        if (opcode >= 8) {
            std::array<std::uint8_t, control_limit> control;
            const auto payload = std::span(control).first(static_cast<std::size_t>(length));
            if (auto r = stream.read_exact(payload); !r)
                return std::unexpected(r.error().message());
            unmask(payload, key);
            if (opcode == 9) {
                if (auto r = write_frame(stream, Opcode::pong, payload); !r)
                    return std::unexpected(r.error().message());
            } else if (opcode == 8) {
                (void)write_frame(stream, Opcode::close, bytes_of(close_reply_payload(payload)));
                // The session ends here whether or not the reply could be written.
                return std::nullopt;
            }
            continue;
        }
        // A continuation has opcode 0 and keeps the kind set by the message's first frame.
        if (opcode != 0) {
            message.clear();
            text = opcode == 1;
        }
        const std::size_t start = message.size();
        message.resize(start + static_cast<std::size_t>(length));
        const std::span<std::uint8_t> payload(
            reinterpret_cast<std::uint8_t*>(message.data()) + start,
            static_cast<std::size_t>(length));
        if (auto r = stream.read_exact(payload); !r) return std::unexpected(r.error().message());
        unmask(payload, key);
        if (!fin) continue;
        if (text) {
            // Checked on the joined message because a fragment may end in the middle of a
            // character.
            if (!core::is_valid_utf8(message))
                return std::unexpected("a text message must be UTF-8");
            return std::optional<std::string>(std::move(message));
        }
        // Binary messages are read to their end and dropped without an answer, and the loop waits
        // for the next one.
        message.clear();
        text = false;
    }
}

std::string encode_frame(Opcode opcode, std::span<const std::uint8_t> payload) {
    std::string frame;
    const std::size_t n = payload.size();
    // The longest header is 2 bytes plus an 8-byte length.
    frame.reserve(n + 10);
    // The top bit marks the frame as final: the server never splits a message, and it sends its
    // payload unmasked.
    frame += static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode));
    // The shortest length form is chosen: 125 fits the one byte, while 300 becomes 126, 0x01,
    // 0x2C.
    if (n < 126) {
        frame += static_cast<char>(n);
    } else if (n < 65536) {
        frame += static_cast<char>(126);
        frame += static_cast<char>(n >> 8);
        frame += static_cast<char>(n & 0xFF);
    } else {
        frame += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((static_cast<std::uint64_t>(n) >> shift) & 0xFF);
    }
    frame.append(reinterpret_cast<const char*>(payload.data()), n);
    return frame;
}

std::expected<void, std::error_code> write_frame(ManagementStream& stream, Opcode opcode,
                                                 std::span<const std::uint8_t> payload) {
    // Header and payload go out in a single write call.
    return stream.write_all(bytes_of(encode_frame(opcode, payload)));
}

std::expected<void, std::error_code> write_text(ManagementStream& stream, std::string_view text) {
    return write_frame(stream, Opcode::text, bytes_of(text));
}

// Sends the status as two bytes, high byte first, so 1000 becomes 03 E8. A failed write is ignored
// because the stream is shut down either way.
void close_connection(ManagementStream& stream, std::uint16_t status) {
    const std::array<std::uint8_t, 2> payload{static_cast<std::uint8_t>(status >> 8),
                                              static_cast<std::uint8_t>(status & 0xFF)};
    (void)write_frame(stream, Opcode::close, payload);
    stream.shutdown();
}

std::string accept_value(std::string_view key) {
    const std::string input = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    std::array<unsigned char, SHA_DIGEST_LENGTH> digest;
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
    // The 20-byte digest becomes 28 Base64 characters, and the encoder adds a zero byte, hence 29.
    // The count it returns leaves that zero out.
    std::array<unsigned char, 29> text{};
    const int n = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest.size()));
    return std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(n));
}

}  // namespace velmora::server::management::websocket
