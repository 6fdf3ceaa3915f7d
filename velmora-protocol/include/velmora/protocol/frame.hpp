// Packet frames: a length prefix and a body. The network framing has a VarInt length of at
// most 21 bits and, once the connection turns compression on, a data length and zlib
// stream above a size threshold; the in-process framing has an 8-byte little-endian length
// and never compresses. Both are held to the same packet size limits, so a peer on a pipe
// cannot make the reader buffer more than a network peer could.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "velmora/protocol/decode_error.hpp"

namespace velmora::protocol {

inline constexpr std::size_t max_frame_body = 0x1FFFFF;           // 2,097,151
inline constexpr std::size_t max_uncompressed_packet = 0x800000;  // 8,388,608

enum class Framing : std::uint8_t { Network, InProcess };

// Compression threshold in bytes, or nothing when compression is off.
using CompressionSetting = std::optional<std::uint32_t>;

struct FrameHeader {
    std::size_t prefix_length = 0;
    std::size_t body_length = 0;
};

// Nothing when more bytes are needed to know the header.
[[nodiscard]] DecodeResult<std::optional<FrameHeader>> parse_frame_header(
    std::span<const std::uint8_t> buffered, Framing framing);

// The connection's zlib decompressor, created once and reset before every packet.
class Decompressor {
  public:
    Decompressor();
    ~Decompressor();
    Decompressor(Decompressor&&) noexcept;
    Decompressor& operator=(Decompressor&&) noexcept;
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    struct State;

  private:
    friend class FrameCodec;
    std::unique_ptr<State> state_;
};

// A decoded body: a view into the frame (not compressed) or the inflated packet.
struct DecodedBody {
    std::span<const std::uint8_t>
        view;  // valid when `inflated` is empty and `is_inflated` is false
    std::vector<std::uint8_t> inflated;
    bool is_inflated = false;

    [[nodiscard]] std::span<const std::uint8_t> packet() const {
        return is_inflated ? std::span<const std::uint8_t>(inflated) : view;
    }
};

// What a network body says before it is inflated: the packet id, read from its first
// bytes, and whether the packet is compressed.
struct BodyPeek {
    std::int32_t id = 0;
    bool compressed = false;
};

class FrameCodec {
  public:
    // The packet id of one network body, inflating no more than the id's bytes; nothing when
    // the body carries an empty packet. The data length is checked as decode_body checks it;
    // the rest of a compressed packet is left to whoever inflates it.
    [[nodiscard]] static DecodeResult<std::optional<BodyPeek>> peek_body(
        std::span<const std::uint8_t> body, CompressionSetting compression,
        Decompressor& decompressor);
    // The packet carried by one network body.
    [[nodiscard]] static DecodeResult<DecodedBody> decode_body(std::span<const std::uint8_t> body,
                                                               CompressionSetting compression,
                                                               Decompressor& decompressor);
    // The network body of one encoded packet (VarInt id and fields); compresses with this
    // thread's compressor.
    [[nodiscard]] static DecodeResult<std::vector<std::uint8_t>> encode_body(
        std::span<const std::uint8_t> packet, CompressionSetting compression);
    // The whole frame (prefix and body) of one encoded packet, written into `out` (cleared
    // first) so that it starts at the returned offset; in-process packets are held to the
    // uncompressed packet limit.
    [[nodiscard]] static DecodeResult<std::size_t> encode_frame(
        std::vector<std::uint8_t>& out, std::span<const std::uint8_t> packet,
        CompressionSetting compression, Framing framing);
};

// Appends the length prefix of `body` in the given framing, then the body.
void write_frame(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> body,
                 Framing framing);

// The length prefix alone (at most 8 bytes); returns how many bytes it wrote.
std::size_t write_frame_prefix(std::uint8_t* out, std::size_t body_length, Framing framing);

}  // namespace velmora::protocol
