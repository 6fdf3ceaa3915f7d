// Reading and writing packet frames in both framings.
#include "velmora/protocol/frame.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>

#include "velmora/core/try.hpp"
#include "velmora/protocol/packet_reader.hpp"

namespace velmora::protocol {
namespace {

// Tests against max - b before adding, because testing the sum afterwards would come too late: it
// could already have wrapped to a small number.
std::size_t saturating_add(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max()
                                                           : a + b;
}

// The b != 0 test comes first to keep the division from dividing by zero; a product with zero is
// then plainly 0.
std::size_t saturating_mul(std::size_t a, std::size_t b) {
    return b != 0 && a > std::numeric_limits<std::size_t>::max() / b
               ? std::numeric_limits<std::size_t>::max()
               : a * b;
}

// Writes seven bits per byte, lowest first, with the high bit set on all but the last. 300 becomes
// AC 02 and returns 2. The caller must provide room for up to five bytes.
std::size_t put_varint(std::uint8_t* out, std::uint32_t v) {
    std::size_t n = 0;
    while (v >= 0x80) {
        out[n++] = static_cast<std::uint8_t>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out[n++] = static_cast<std::uint8_t>(v);
    return n;
}

DecodeError mismatch(std::size_t actual, std::size_t declared) {
    return DecodeError::from_str(
        fmt::format("Badly compressed packet - actual length {} does not match declared size {}",
                    actual, declared));
}

// zlib leaves msg null for some failures, and then the prefix stands alone.
std::string zlib_text(const char* prefix, const z_stream& stream) {
    return stream.msg != nullptr ? fmt::format("{}: {}", prefix, stream.msg) : std::string(prefix);
}

// This thread's deflate state: level 2, 15-bit window, memory level 8. Built on first use
// and reused, since building one costs about 256 KiB of allocations.
struct Compressor {
    z_stream stream{};
    bool ready = false;

    Compressor() {
        if (deflateInit2(&stream, 2, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
        ready = true;
    }
    ~Compressor() {
        if (ready) deflateEnd(&stream);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
};

// Each thread has its own state, so no lock is needed. The state keeps whatever the last packet
// left in it, so a user must call deflateReset before feeding it.
Compressor& thread_compressor() {
    thread_local Compressor compressor;
    return compressor;
}

// The data length of a compressed body, held to the threshold and the packet limit.
DecodeResult<std::size_t> checked_data_length(std::int32_t declared, std::uint32_t threshold) {
    // The sign is tested before the cast, which would turn -1 into a huge size. With a threshold
    // of 256, a declared 255 is refused and 256 passes.
    if (declared < 0) return std::unexpected(DecodeError::from_str("negative uncompressed length"));
    const auto d = static_cast<std::size_t>(declared);
    if (d < threshold)
        return std::unexpected(DecodeError::from_str(fmt::format(
            "Badly compressed packet - size of {} is below server threshold of {}", d, threshold)));
    if (d > max_uncompressed_packet)
        return std::unexpected(DecodeError::from_str(fmt::format(
            "Badly compressed packet - size of {} is larger than protocol maximum", d)));
    return d;
}

DecodeError inflate_failure(const z_stream& z) {
    return DecodeError::from_str(
        fmt::format("Badly compressed packet - {}", zlib_text("deflate decompression error", z)));
}

}  // namespace

struct Decompressor::State {
    z_stream stream{};
    // Whole-buffer inflate for the common case; zlib's stream remains the reference that
    // names every failure.
    libdeflate_decompressor* whole = nullptr;

    State() {
        if (inflateInit(&stream) != Z_OK) throw std::bad_alloc();
        whole = libdeflate_alloc_decompressor();
        if (whole == nullptr) {
            // The destructor does not run when a constructor throws, so the stream set up above
            // has to be freed by hand.
            inflateEnd(&stream);
            throw std::bad_alloc();
        }
    }
    ~State() {
        inflateEnd(&stream);
        libdeflate_free_decompressor(whole);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

Decompressor::Decompressor() : state_(std::make_unique<State>()) {}
// These are defaulted here, where State is a complete type, as unique_ptr needs to destroy it. A
// moved-from Decompressor holds no state and must not be used on a compressed body.
Decompressor::~Decompressor() = default;
Decompressor::Decompressor(Decompressor&&) noexcept = default;
Decompressor& Decompressor::operator=(Decompressor&&) noexcept = default;

// An empty result means more bytes are needed and the caller should try again with a longer
// buffer; an error means the prefix itself is bad. Nothing is consumed, and the body need not have
// arrived yet.
DecodeResult<std::optional<FrameHeader>> parse_frame_header(std::span<const std::uint8_t> buffered,
                                                            Framing framing) {
    const std::size_t b = buffered.size();
    if (framing == Framing::InProcess) {
        if (b < 8) return std::optional<FrameHeader>{};
        std::uint64_t length = 0;
        // The length is little-endian, so the loop starts at the last byte: 2C 01 followed by six
        // zeros gives 300.
        for (int i = 7; i >= 0; --i) length = (length << 8) | buffered[static_cast<std::size_t>(i)];
        // From this value on, adding the 8-byte prefix to the length would wrap around.
        if (length >= std::numeric_limits<std::uint64_t>::max() - 7)
            return std::unexpected(
                DecodeError::from_str("memory frame length overflows address space"));
        // An in-process body is an uncompressed packet: hold it to the network's packet limit
        // rather than let a bad length grow the read buffer without bound.
        if (length > max_uncompressed_packet)
            return std::unexpected(DecodeError::from_str(
                fmt::format("memory frame length {} is larger than protocol maximum", length)));
        return std::optional<FrameHeader>{FrameHeader{8, static_cast<std::size_t>(length)}};
    }
    if (b == 0) return std::optional<FrameHeader>{};
    // Seven bits come from each byte, lowest first: AC 02 gives 0x2C + (2 << 7) = 300 with a
    // prefix of 2.
    std::size_t length = buffered[0] & 0x7F;
    std::size_t prefix = 1;
    if (buffered[0] & 0x80) {
        if (b == 1) return std::optional<FrameHeader>{};
        length |= static_cast<std::size_t>(buffered[1] & 0x7F) << 7;
        prefix = 2;
        if (buffered[1] & 0x80) {
            if (b == 2) return std::optional<FrameHeader>{};
            // A third byte must end the prefix, so the largest length is 2097151. Its high bit is
            // known to be clear below, which is why it is not masked.
            if (buffered[2] & 0x80)
                return std::unexpected(DecodeError::from_str("length wider than 21 bits"));
            length |= static_cast<std::size_t>(buffered[2]) << 14;
            prefix = 3;
        }
    }
    // Tested on the decoded value, so a padded zero such as 80 00 is refused as well.
    if (length == 0) return std::unexpected(DecodeError::from_str("Frame length cannot be zero"));
    return std::optional<FrameHeader>{FrameHeader{prefix, length}};
}

// The result either views the caller's body or owns inflated bytes, as is_inflated tells. In the
// first case the body must outlive the result.
DecodeResult<DecodedBody> FrameCodec::decode_body(std::span<const std::uint8_t> body,
                                                  CompressionSetting compression,
                                                  Decompressor& decompressor) {
    DecodedBody out;
    if (!compression) {
        out.view = body;
        return out;
    }
    PacketReader reader(body);
    VELMORA_TRY_ASSIGN(const std::int32_t declared, reader.read_varint());
    if (declared == 0) {
        out.view = reader.rest();
        return out;
    }
    VELMORA_TRY_ASSIGN(const std::size_t d, checked_data_length(declared, *compression));

    const auto input = reader.rest();
    // Deflate expands at most 1032 to 1, so a forged length cannot reserve much more than
    // a thousand times the bytes actually received.
    std::size_t capacity = std::min(saturating_add(saturating_mul(1032, input.size()), 64), d + 1);
    // Ten input bytes allow 1032 * 10 + 64 = 10384. A declared 5000 then gives a capacity of 5001
    // and takes the fast path; a declared 1000000 gives 10384 and goes straight to the stream.
    std::vector<std::uint8_t>& buf = out.inflated;

    // Fast path: when the declared length is plausible for the input, inflate the whole
    // buffer at once. Anything but an exact fit is decided by the stream path below, so
    // every failure keeps zlib's wording.
    if (capacity == d + 1) {
        buf.resize(d);
        std::size_t used_in = 0;
        std::size_t produced = 0;
        const auto rc =
            libdeflate_zlib_decompress_ex(decompressor.state_->whole, input.data(), input.size(),
                                          buf.data(), d, &used_in, &produced);
        // Since a pointer for the output size is passed, libdeflate also reports success when the
        // output is short, so the size has to be compared here.
        if (rc == LIBDEFLATE_SUCCESS && produced == d) {
            out.is_inflated = true;
            return out;
        }
    }

    z_stream& z = decompressor.state_->stream;
    // The last use may have stopped midway, after an error or a peek, so the stream is rewound
    // before each body.
    inflateReset(&z);
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());

    // The byte beyond d exposes a body longer than declared: with d = 300, a 301st byte makes
    // produced 301 instead of passing as an exact fit.
    buf.resize(capacity);
    std::size_t produced = 0;
    for (;;) {
        // Set anew on every pass, because the resize at the end of the loop may move the buffer.
        z.next_out = buf.data() + produced;
        z.avail_out = static_cast<uInt>(capacity - produced);
        const int rc = inflate(&z, Z_FINISH);
        produced = capacity - z.avail_out;
        if (rc == Z_STREAM_END) {
            if (produced != d) return std::unexpected(mismatch(produced, d));
            break;
        }
        if (rc == Z_NEED_DICT)
            return std::unexpected(
                DecodeError::from_str("Badly compressed packet - requires a dictionary"));
        // Z_BUF_ERROR is not treated as a failure here: it can mean that the output is full or
        // that the input ended early, and the sizes below tell which.
        if (rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR) return std::unexpected(inflate_failure(z));
        if (rc == Z_MEM_ERROR) throw std::bad_alloc();
        // Output past d is too long, and room left over without a stream end means the input ran
        // out. Past this line the buffer is exactly full and still within d, so growing it is the
        // only step left.
        if (produced > d || produced < capacity) return std::unexpected(mismatch(produced, d));
        // Doubles the buffer, or adds 4096 if that is more, up to d + 1. Once that cap is filled,
        // produced exceeds d and the check above ends the loop.
        capacity = std::min(capacity + std::max<std::size_t>(4096, produced), d + 1);
        buf.resize(capacity);
    }
    buf.resize(produced);
    out.is_inflated = true;
    return out;
}

// Reads the packet id without inflating the whole body; the flag in the result tells whether the
// body was compressed. An empty packet gives an empty result. Success does not prove the body
// sound, since the full length and the checksum are left to decode_body.
DecodeResult<std::optional<BodyPeek>> FrameCodec::peek_body(std::span<const std::uint8_t> body,
                                                            CompressionSetting compression,
                                                            Decompressor& decompressor) {
    std::span<const std::uint8_t> packet = body;
    if (compression) {
        PacketReader reader(body);
        VELMORA_TRY_ASSIGN(const std::int32_t declared, reader.read_varint());
        if (declared != 0) {
            VELMORA_TRY_ASSIGN(const std::size_t d, checked_data_length(declared, *compression));
            // A VarInt id takes at most five bytes; inflating those costs the block header
            // and little more, however long the packet.
            std::array<std::uint8_t, 5> head{};
            // A packet shorter than five bytes asks for no more than it declares: d = 2 wants 2.
            const std::size_t want = std::min(head.size(), d);
            const auto input = reader.rest();
            z_stream& z = decompressor.state_->stream;
            inflateReset(&z);
            z.next_in = const_cast<Bytef*>(input.data());
            z.avail_in = static_cast<uInt>(input.size());
            z.next_out = head.data();
            z.avail_out = static_cast<uInt>(want);
            // Returns once the few wanted bytes are out, leaving the stream midway; the reset
            // before the next use makes that harmless.
            const int rc = inflate(&z, Z_NO_FLUSH);
            const std::size_t produced = want - z.avail_out;
            if (rc == Z_NEED_DICT)
                return std::unexpected(
                    DecodeError::from_str("Badly compressed packet - requires a dictionary"));
            if (rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR)
                return std::unexpected(inflate_failure(z));
            if (rc == Z_MEM_ERROR) throw std::bad_alloc();
            // Too few bytes means the input was cut short. A stream that ends early is also a
            // mismatch: five bytes produced for a declared 500 fails here.
            if (produced < want || (rc == Z_STREAM_END && produced < d))
                return std::unexpected(mismatch(produced, d));
            PacketReader id_reader(std::span<const std::uint8_t>(head.data(), produced));
            VELMORA_TRY_ASSIGN(const std::int32_t id, id_reader.read_varint());
            return std::optional<BodyPeek>{BodyPeek{id, true}};
        }
        packet = reader.rest();
    }
    if (packet.empty()) return std::optional<BodyPeek>{};
    PacketReader reader(packet);
    VELMORA_TRY_ASSIGN(const std::int32_t id, reader.read_varint());
    return std::optional<BodyPeek>{BodyPeek{id, false}};
}

namespace {

// Writes the network body of `packet` into `out` from `at` on; returns the body length.
DecodeResult<std::size_t> encode_body_at(std::vector<std::uint8_t>& out, std::size_t at,
                                         std::span<const std::uint8_t> packet,
                                         CompressionSetting compression) {
    const std::size_t p = packet.size();
    // With compression the limit applies to the raw packet first, and the encoded result is held
    // to max_frame_body at the end. Without it the two are the same bytes, so one limit serves.
    const std::size_t limit = compression ? max_uncompressed_packet : max_frame_body;
    if (p > limit)
        return std::unexpected(DecodeError::frame_too_large(
            {p, limit, compression ? FrameStage::Uncompressed : FrameStage::Encoded}));
    std::size_t len;
    if (!compression) {
        out.resize(at + p);
        if (p != 0) std::memcpy(out.data() + at, packet.data(), p);
        len = p;
    } else if (p < *compression || p == 0) {
        // An empty packet cannot be sent compressed: a data length of 0 means "not
        // compressed", and the peer would read the zlib bytes as the packet.
        out.resize(at + p + 1);
        out[at] = 0;
        if (p != 0) std::memcpy(out.data() + at + 1, packet.data(), p);
        len = p + 1;
    } else {
        // A first guess with some slack, for example 2048 + 2 + 72 = 2122 bytes past `at` for a
        // 2048-byte packet. The loop below grows it if deflate needs more.
        out.resize(at + p + p / 1024 + 72);
        std::size_t end = at + put_varint(out.data() + at, static_cast<std::uint32_t>(p));
        z_stream& z = thread_compressor().stream;
        deflateReset(&z);
        z.next_in = const_cast<Bytef*>(packet.data());
        z.avail_in = static_cast<uInt>(p);
        for (;;) {
            // Keeps at least 64 bytes free for each call, so deflate can always make progress. The
            // output pointer is taken after this, as the resize may move the buffer.
            if (out.size() - end <= 63) out.resize(out.size() + 32768);
            z.next_out = out.data() + end;
            z.avail_out = static_cast<uInt>(out.size() - end);
            const int rc = deflate(&z, Z_FINISH);
            end = out.size() - z.avail_out;
            if (rc == Z_STREAM_END) break;
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                return std::unexpected(DecodeError::from_str(fmt::format(
                    "compression failed: {}", zlib_text("deflate compression error", z))));
        }
        out.resize(end);
        // Counts the data length prefix as well as the zlib bytes, since both belong to the frame
        // body.
        len = end - at;
    }
    if (len > max_frame_body)
        return std::unexpected(
            DecodeError::frame_too_large({len, max_frame_body, FrameStage::Encoded}));
    return len;
}

}  // namespace

DecodeResult<std::vector<std::uint8_t>> FrameCodec::encode_body(
    std::span<const std::uint8_t> packet, CompressionSetting compression) {
    std::vector<std::uint8_t> body;
    VELMORA_TRY(encode_body_at(body, 0, packet, compression));
    return body;
}

// Returns the offset in `out` where the frame starts, and the caller must send from there, not
// from index 0. Old contents are discarded but the capacity stays, so one buffer can serve many
// packets. After an error the contents are not a frame.
DecodeResult<std::size_t> FrameCodec::encode_frame(std::vector<std::uint8_t>& out,
                                                   std::span<const std::uint8_t> packet,
                                                   CompressionSetting compression,
                                                   Framing framing) {
    out.clear();
    if (framing == Framing::InProcess) {
        if (packet.size() > max_uncompressed_packet)
            return std::unexpected(DecodeError::frame_too_large(
                {packet.size(), max_uncompressed_packet, FrameStage::Encoded}));
        out.resize(8 + packet.size());
        write_frame_prefix(out.data(), packet.size(), framing);
        if (!packet.empty()) std::memcpy(out.data() + 8, packet.data(), packet.size());
        return 0;
    }
    // Room for the longest prefix in front; the real one is written flush against the body.
    constexpr std::size_t room = 3;
    VELMORA_TRY_ASSIGN(const std::size_t len, encode_body_at(out, room, packet, compression));
    std::uint8_t prefix[5];
    // A body of 300 bytes needs a 2-byte prefix, which lands at indexes 1 and 2, and the result is
    // 1. The prefix must fit in `room`, so max_frame_body has to stay within 21 bits.
    const std::size_t n = put_varint(prefix, static_cast<std::uint32_t>(len));
    std::memcpy(out.data() + room - n, prefix, n);
    return room - n;
}

// The caller provides the space: 8 bytes in process, up to 5 for the network form. No limit on the
// length is checked here.
std::size_t write_frame_prefix(std::uint8_t* out, std::size_t body_length, Framing framing) {
    if (framing == Framing::InProcess) {
        auto v = static_cast<std::uint64_t>(body_length);
        for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
        return 8;
    }
    return put_varint(out, static_cast<std::uint32_t>(body_length));
}

// Appends to `out`, keeping what it already holds. The body must already be encoded, and must not
// point into `out`, whose storage may move.
void write_frame(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> body,
                 Framing framing) {
    std::uint8_t prefix[10];
    const std::size_t n = write_frame_prefix(prefix, body.size(), framing);
    // Reserving for both parts at once keeps the two inserts from reallocating in between.
    out.reserve(out.size() + n + body.size());
    out.insert(out.end(), prefix, prefix + n);
    out.insert(out.end(), body.begin(), body.end());
}

}  // namespace velmora::protocol
