// Frame layout, compression threshold, size limits and their exact texts, and interop
// with java.util.zip (Deflater level 2 / Inflater) as the game's Java peers use it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hex_text.hpp"
#include "velmora/protocol/frame.hpp"
#include "velmora/protocol/packet_writer.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"

namespace velmora::protocol {
namespace {

using test::Bytes;
using test::hex;
using test::to_hex;

// Tests the path of a packet through encode_body and write_frame to wire bytes, and back through
// parse_frame_header and decode_body or peek_body. The helpers build bodies by hand with zlib, so
// the decoder is also tested on input the encoder would not produce, such as false lengths and cut
// streams. Size limits are tried on both sides of their edge, and error texts are compared
// exactly. The last two tests exchange hex lines with a Java process in both directions and need a
// java program to run.
Bytes zlib_compress(std::span<const std::uint8_t> data, int level = 2) {
    // compressBound gives the worst-case size; compress2 then overwrites len with the real size,
    // which the resize below depends on.
    uLongf len = compressBound(static_cast<uLong>(data.size()));
    Bytes out(len);
    EXPECT_EQ(compress2(out.data(), &len, data.data(), static_cast<uLong>(data.size()), level),
              Z_OK);
    out.resize(len);
    return out;
}

// Writes the declared length as given, without comparing it to the stream, so a test can state a
// false one. A declared length of 0 marks the rest as a plain packet.
Bytes compressed_body(std::int32_t declared, std::span<const std::uint8_t> stream) {
    PacketWriter w;
    w.write_varint(declared);
    w.write_bytes(stream);
    return std::move(w).into_bytes();
}

// Bytes that zlib can't shrink, identical on each call with the same seed.
Bytes noise(std::size_t n, unsigned seed = 7) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Compressible data that is not one plain repetition: the 20-character phrase is shifted by 0, 1
// or 2 every 997 bytes. Index 0 gives 't', while index 997 falls on the 'o' of "fox" and gives
// 'p'.
Bytes text_like(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>("the quick brown fox "[i % 20] + (i / 997) % 3);
    return out;
}

std::string decode_error(std::span<const std::uint8_t> body, CompressionSetting compression) {
    // A new Decompressor for each call keeps one failing case from affecting the next.
    Decompressor d;
    auto r = FrameCodec::decode_body(body, compression, d);
    return r ? std::string("<ok>") : r.error().message;
}

namespace {

// A parsed header as "prefix/body", "more" when bytes are missing, or the error's text.
std::string describe_header(const char* wire_hex, Framing framing) {
    const Bytes wire = hex(wire_hex);
    auto r = parse_frame_header(wire, framing);
    if (!r) return r.error().message;
    // The result has two layers: the outer one holds an error, the inner one is empty while the
    // header is still incomplete.
    if (!*r) return "more";
    return std::to_string((*r)->prefix_length) + "/" + std::to_string((*r)->body_length);
}

}  // namespace

TEST(Frame, network_header_parse) {
    struct Case {
        const char* wire;
        const char* result;  // "more", "prefix/body" or the error
    };
    // A third byte with its continuation bit set is refused at once, without waiting for a fourth,
    // so 2097151 is the largest length. Zero is refused in its padded form 80 00 too. The last
    // case shows that a header is reported before its body has arrived: 300 bytes are announced
    // and one is there.
    const Case cases[] = {
        {"", "more"},
        {"80", "more"},
        {"80 80", "more"},
        {"80 80 80", "length wider than 21 bits"},
        {"00", "Frame length cannot be zero"},
        {"80 00", "Frame length cannot be zero"},
        {"05", "1/5"},
        {"FF FF 7F", "3/2097151"},
        {"AC 02 99", "2/300"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe_header(c.wire, Framing::Network), c.result) << c.wire;
}

TEST(Frame, in_process_header_parse_is_capped_like_network_packets) {
    struct Case {
        const char* wire;
        const char* result;
    };
    // Unlike a network frame, a zero length is accepted here. The last two cases sit on either
    // side of 64-bit overflow once the 8 prefix bytes are added: F7 plus 8 still fits, so the size
    // cap refuses it, while F8 plus 8 wraps and has its own error.
    const Case cases[] = {
        {"00 00 00 00 00 00 00", "more"},
        {"00 00 00 00 00 00 00 00", "8/0"},
        {"05 01 00 00 00 00 00 00", "8/261"},
        {"00 00 80 00 00 00 00 00", "8/8388608"},
        {"01 00 80 00 00 00 00 00", "memory frame length 8388609 is larger than protocol maximum"},
        {"F7 FF FF FF FF FF FF FF",
         "memory frame length 18446744073709551607 is larger than protocol maximum"},
        {"F8 FF FF FF FF FF FF FF", "memory frame length overflows address space"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe_header(c.wire, Framing::InProcess), c.result) << c.wire;
}

TEST(Frame, threshold_decides_between_plain_and_compressed) {
    // One byte under the threshold: the body is a zero byte plus the 255 packet bytes, 256 in all,
    // so the frame prefix takes two bytes.
    Bytes small(255, 'a');
    auto body = FrameCodec::encode_body(small, 256).value();
    Bytes frame;
    write_frame(frame, body, Framing::Network);
    ASSERT_EQ(frame.size(), 2u + 256u);
    EXPECT_EQ(frame[0], 0x80);  // VarInt 256
    EXPECT_EQ(frame[1], 0x02);
    // A data length of zero tells the reader that the packet follows uncompressed, which is why
    // its bytes start at index 3.
    EXPECT_EQ(frame[2], 0x00);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), frame.begin() + 3));

    // A packet exactly as long as the threshold is compressed, and its body opens with the
    // uncompressed length, 80 02 for 256.
    Bytes at(256, 'a');
    body = FrameCodec::encode_body(at, 256).value();
    EXPECT_EQ(body[0], 0x80);
    EXPECT_EQ(body[1], 0x02);
    EXPECT_LT(body.size(), 64u);
    Decompressor d;
    auto decoded = FrameCodec::decode_body(body, 256, d).value();
    EXPECT_TRUE(decoded.is_inflated);
    EXPECT_EQ(Bytes(decoded.packet().begin(), decoded.packet().end()), at);

    // Threshold 0 compresses every packet of one byte or more; an empty one stays plain.
    body = FrameCodec::encode_body(hex("2A"), 0).value();
    // The declared length of the single packet byte; a plain body would have started with 00.
    EXPECT_EQ(body[0], 0x01);
    EXPECT_EQ(FrameCodec::encode_body({}, 0).value(), hex("00"));
}

TEST(Frame, body_decode_failures) {
    const Bytes packet = text_like(300);
    const Bytes stream = zlib_compress(packet);
    // The zlib stream ends in a 4-byte checksum, so cutting 6 bytes also removes the last 2 bytes
    // of deflate data and leaves the output short of 300.
    Bytes cut(stream.begin(), stream.end() - 6);
    struct Case {
        Bytes body;
        CompressionSetting compression;
        std::string result;
    };
    // Most cases use threshold 0 so that the lower size check can't answer first. The stream
    // inflates to 300 bytes, and declaring 299 or 301 shows that a mismatch is caught both ways.
    // Header 78 00 fails zlib's check because 0x7800 is not a multiple of 31; 78 20 passes it but
    // has the preset dictionary bit set. In the bare VarInt the fifth byte still asks for a sixth.
    const Case cases[] = {
        {compressed_body(256, zlib_compress(Bytes(256, 1))), 512,
         "Badly compressed packet - size of 256 is below server threshold of 512"},
        {compressed_body(-5, {}), 0, "negative uncompressed length"},
        {compressed_body(8388609, stream), 0,
         "Badly compressed packet - size of 8388609 is larger than protocol maximum"},
        {compressed_body(299, stream), 0,
         "Badly compressed packet - actual length 300 does not match declared size 299"},
        {compressed_body(301, stream), 0,
         "Badly compressed packet - actual length 300 does not match declared size 301"},
        {compressed_body(300, cut), 0,
         "Badly compressed packet - actual length 279 does not match declared size 300"},
        {compressed_body(300, hex("78 00 01 02")), 0,
         "Badly compressed packet - deflate decompression error: incorrect header check"},
        {compressed_body(300, hex("78 20 00 00 00 01")), 0,
         "Badly compressed packet - requires a dictionary"},
        {hex("FF FF FF FF 80"), 0, "VarInt too big"},
        // A forged length with a tiny stream: fails on the stream, not on an 8 MiB buffer.
        {compressed_body(8388608, zlib_compress(Bytes(10, 0))), 0,
         "Badly compressed packet - actual length 10 does not match declared size 8388608"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_error(c.body, c.compression), c.result) << to_hex(c.body).substr(0, 40);
}

TEST(Frame, a_cut_stream_reports_what_it_inflated) {
    const Bytes packet = noise(5000);
    const Bytes stream = zlib_compress(packet);
    const Bytes half(stream.begin(),
                     stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
    const std::string message = decode_error(compressed_body(5000, half), 0);
    // The inflated count is left open here; only the text around it is fixed.
    EXPECT_TRUE(message.starts_with("Badly compressed packet - actual length ")) << message;
    EXPECT_TRUE(message.ends_with(" does not match declared size 5000")) << message;
}

TEST(Frame, uncompressed_data_length_zero_is_taken_at_any_size) {
    // 1000 bytes are well over the threshold of 256, yet the zero marker is accepted: the
    // threshold sets a lower bound on compressed packets and none on plain ones.
    const Bytes body = compressed_body(0, Bytes(1000, 9));
    Decompressor d;
    const auto decoded = FrameCodec::decode_body(body, 256, d).value();
    EXPECT_FALSE(decoded.is_inflated);
    EXPECT_EQ(decoded.packet().size(), 1000u);
    // The view starts just past the one-byte zero marker, so the body must outlive the decoded
    // result.
    EXPECT_EQ(decoded.packet().data(), body.data() + 1) << "a plain body is a view, not a copy";
}

// The id of a compressed packet comes from inflating its first bytes only, also when the
// whole packet is shorter than the longest VarInt or the id is five bytes long.
TEST(Frame, peek_reads_the_id_of_packets_of_any_length_and_level) {
    struct Case {
        Bytes packet;
        std::int32_t id;
    };
    // The packets run from one byte to eight, and the ids from one VarInt byte to five. In 7F 01
    // the id ends at the first byte, and the 01 is content that must not be read into it.
    const Case cases[] = {
        {hex("07"), 7},
        {hex("7F 01"), 127},
        {hex("80 01"), 128},
        {hex("FF FF FF FF 07"), 0x7FFFFFFF},
        {hex("FF FF FF FF 07 AA"), 0x7FFFFFFF},
        {Bytes{0x2A, 1, 2, 3, 4, 5, 6, 7}, 42},
    };
    // Shared by all the cases, so a peek that stops partway through a stream must not disturb the
    // next one.
    Decompressor d;
    for (const auto& c : cases) {
        // Level 0 makes zlib store the bytes without compressing them, so the id is also read from
        // stored blocks.
        for (const int level : {0, 2, 9}) {
            SCOPED_TRACE(to_hex(c.packet) + " level " + std::to_string(level));
            const Bytes body = compressed_body(static_cast<std::int32_t>(c.packet.size()),
                                               zlib_compress(c.packet, level));
            const auto peek = FrameCodec::peek_body(body, 0, d);
            ASSERT_TRUE(peek) << peek.error().message;
            // The peek can succeed and still hold no id, as the empty packet at the end does, so
            // both layers are checked before the id is used.
            ASSERT_TRUE(*peek);
            EXPECT_EQ((*peek)->id, c.id);
            EXPECT_TRUE((*peek)->compressed);
        }
        const Bytes plain = compressed_body(0, c.packet);
        EXPECT_EQ(FrameCodec::peek_body(plain, 256, d).value()->id, c.id);
        EXPECT_FALSE(FrameCodec::peek_body(plain, 256, d).value()->compressed);
        // With no compression setting the body carries no data length, and the id is its very
        // first field.
        EXPECT_EQ(FrameCodec::peek_body(c.packet, std::nullopt, d).value()->id, c.id);
    }
    // A declared length longer than the stream holds is found even when it is short.
    const auto short_stream =
        FrameCodec::peek_body(compressed_body(4, zlib_compress(hex("07 01"))), 0, d);
    ASSERT_FALSE(short_stream);
    EXPECT_EQ(short_stream.error().message,
              "Badly compressed packet - actual length 2 does not match declared size 4");
    EXPECT_FALSE(FrameCodec::peek_body(hex("00"), 256, d).value());  // an empty packet
}

TEST(Frame, the_largest_packet_inflates_and_the_decompressor_is_reused) {
    const Bytes big(max_uncompressed_packet, 3);
    const Bytes body = FrameCodec::encode_body(big, 256).value();
    Decompressor d;
    // The first round ends in a failed decode, so the second must give the same full-size packet
    // from a Decompressor that has seen both a success and a failure.
    for (int round = 0; round < 2; ++round) {
        auto decoded = FrameCodec::decode_body(body, 256, d).value();
        EXPECT_EQ(decoded.packet().size(), big.size());
        EXPECT_EQ(decoded.inflated, big);
        // A failure in between leaves nothing behind for the next packet.
        EXPECT_FALSE(FrameCodec::decode_body(compressed_body(300, hex("00 00 01 02")), 0, d));
    }
}

TEST(Frame, size_limits_on_encode) {
    // Without compression the body is the packet itself, so a packet of max_frame_body bytes fits
    // exactly and its prefix is the largest three-byte VarInt.
    const Bytes largest(max_frame_body, 1);
    const auto body = FrameCodec::encode_body(largest, std::nullopt).value();
    Bytes frame;
    write_frame(frame, body, Framing::Network);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 3), hex("FF FF 7F"));

    auto over = FrameCodec::encode_body(Bytes(max_frame_body + 1, 1), std::nullopt);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message,
              "FrameTooLarge FrameTooLarge { stage: Encoded, size: 2097152, limit: 2097151 }");
    // The record lists size, limit and stage in that order, while the text above prints the stage
    // first.
    EXPECT_EQ(std::get<FrameTooLarge>(*over.error().detail),
              (FrameTooLarge{2097152, 2097151, FrameStage::Encoded}));

    // The packet limit applies before compression: these equal bytes would shrink far below the
    // frame limit, yet 8388609 is refused with the Uncompressed stage.
    auto uncompressed = FrameCodec::encode_body(Bytes(max_uncompressed_packet + 1, 1), 256);
    ASSERT_FALSE(uncompressed);
    EXPECT_EQ(std::get<FrameTooLarge>(*uncompressed.error().detail),
              (FrameTooLarge{8388609, 8388608, FrameStage::Uncompressed}));

    // Incompressible: passes the packet limit, then the compressed body is over the frame limit.
    auto incompressible = FrameCodec::encode_body(noise(3000000), 256);
    ASSERT_FALSE(incompressible);
    const auto record = std::get<FrameTooLarge>(*incompressible.error().detail);
    EXPECT_EQ(record.stage, FrameStage::Encoded);
    // The reported size is that of the finished body, where the data length and zlib's own
    // overhead come on top of noise that does not shrink.
    EXPECT_GT(record.size, 3000000u);
    EXPECT_EQ(record.limit, 2097151u);
}

TEST(Frame, in_process_prefix_is_eight_little_endian_bytes) {
    Bytes frame;
    // The prefix counts the three body bytes and leaves out its own eight.
    write_frame(frame, hex("01 02 03"), Framing::InProcess);
    EXPECT_EQ(frame, hex("03 00 00 00 00 00 00 00 01 02 03"));
}

// The sizes include 255 and 256, on either side of the threshold used for our own frames. The
// tests call this more than once and compare by position, so the list must come out the same each
// time; the fixed noise seed ensures that.
std::vector<Bytes> interop_packets() {
    return {hex("00"),   text_like(255),    text_like(256), text_like(5000),
            noise(3000), text_like(200000), Bytes(1, 0x2A)};
}

TEST(Frame, java_inflater_reads_our_frames_byte_for_byte_like_java_deflater) {
    if (!testing::have_program("java")) VELMORA_PEER_MISSING() << "no java";
    std::string ours_text;
    std::string packets_text;
    // Both texts get one line per packet in the same order, so each can serve as input in one
    // direction and as expected output in the other.
    for (const auto& packet : interop_packets()) {
        Bytes frame;
        write_frame(frame, FrameCodec::encode_body(packet, 256).value(), Framing::Network);
        ours_text += to_hex(frame) + "\n";
        packets_text += to_hex(packet) + "\n";
    }
    const auto decoded = VELMORA_RUN_JAVA("FramePeer", {"decode", "256"}, ours_text);
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
    EXPECT_EQ(decoded.out, packets_text);

    // Java's Deflater(2) is zlib at level 2 with a 15-bit window and memory level 8, the
    // same settings as ours, so the frames come out identical.
    const auto encoded = VELMORA_RUN_JAVA("FramePeer", {"encode", "256"}, packets_text);
    ASSERT_EQ(encoded.exit_code, 0) << encoded.err;
    EXPECT_EQ(encoded.out, ours_text);
}

TEST(Frame, we_read_frames_written_by_java_deflater) {
    if (!testing::have_program("java")) VELMORA_PEER_MISSING() << "no java";
    std::string packets_text;
    for (const auto& packet : interop_packets()) packets_text += to_hex(packet) + "\n";
    // The lower threshold of 64 makes the 255-byte packet compressed too, and decode_body below
    // has to be given the same value.
    const auto encoded = VELMORA_RUN_JAVA("FramePeer", {"encode", "64"}, packets_text);
    ASSERT_EQ(encoded.exit_code, 0) << encoded.err;
    std::istringstream lines(encoded.out);
    std::string line;
    Decompressor d;
    for (const auto& packet : interop_packets()) {
        ASSERT_TRUE(std::getline(lines, line));
        const Bytes frame = hex(line);
        const auto header = parse_frame_header(frame, Framing::Network).value().value();
        // Prefix and body together must cover the whole line, so neither missing nor trailing
        // bytes go unnoticed.
        ASSERT_EQ(header.prefix_length + header.body_length, frame.size());
        const auto decoded =
            FrameCodec::decode_body(std::span(frame).subspan(header.prefix_length), 64, d).value();
        // Copied into Bytes because packet() may be a view, into the frame for a plain packet.
        EXPECT_EQ(Bytes(decoded.packet().begin(), decoded.packet().end()), packet);
    }
}

}  // namespace
}  // namespace velmora::protocol
