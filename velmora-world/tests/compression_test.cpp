// Chunk payload decompression: each id's limit rule and what the buffer holds after an
// error, the LZ4Block framing around blocks made by the reference compressor, and our
// decoder never accepting what the reference decoder refuses.
#include <gtest/gtest.h>

#include <lz4.h>
#include <xxhash.h>
#include <zlib.h>
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "velmora/world/compression.hpp"

namespace velmora::world {
namespace {

using compression::decompress;
using region::ChunkCompression;
using Bytes = std::vector<std::uint8_t>;

// The same length and seed give the same bytes on each run, so a failing case can be repeated from
// its numbers. Index 0 and every 97th after it are raised by one letter, which is how an 'i' can
// appear.
Bytes sample(std::size_t n, unsigned seed = 1) {
    // Compressible but not trivial: words from a small alphabet with random runs.
    std::mt19937 rng(seed);
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>("abcdefgh"[rng() % 8] + (i % 97 == 0));
    return out;
}

// A window of 15 makes a zlib stream, and adding 16 makes a gzip one. The buffer is sized from
// deflateBound, so a single call with Z_FINISH completes the stream and total_out gives its real
// length.
Bytes zlib_of(const Bytes& data, int window = 15) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, window, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, data.size()) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Lowest byte first: 0x01020304 is stored as 04 03 02 01.
void put_le32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Keeps the low 28 bits of the hash, so the top four bits of a valid checksum field are zero. One
// framing case below sets such a bit and expects a mismatch.
std::uint32_t checksum_of(const Bytes& data) {
    return XXH32(data.data(), data.size(), 0x9747B28C) & 0x0FFFFFFF;
}

// Writes a 21-byte header, made of 8 bytes of magic, the token and three 4-byte fields, then the
// payload. The fields are not checked against the payload, which lets the fault cases pass lengths
// and checksums that disagree with it.
void add_block(Bytes& stream, std::uint8_t token, std::uint32_t clen, std::uint32_t dlen,
               std::uint32_t checksum, const Bytes& payload) {
    const std::string magic = "LZ4Block";
    stream.insert(stream.end(), magic.begin(), magic.end());
    stream.push_back(token);
    put_le32(stream, clen);
    put_le32(stream, dlen);
    put_le32(stream, checksum);
    stream.insert(stream.end(), payload.begin(), payload.end());
}

// LZ4_compressBound gives the worst-case size, so the compressor has room even for data that does
// not shrink. The result is then cut to the bytes really written.
Bytes lz4_block_of(const Bytes& data) {
    Bytes out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(data.data()),
                                       reinterpret_cast<char*>(out.data()),
                                       static_cast<int>(data.size()), static_cast<int>(out.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The token's high half gives the method, 0x20 for compressed and 0x10 for raw; the low half is
// the level, which bounds the block's decoded size. Level 0 allows 1024 bytes, while the default
// 0x0F admits the 100000-byte block used below.
void add_lz4(Bytes& stream, const Bytes& data, std::uint8_t level = 0x0F) {
    const Bytes block = lz4_block_of(data);
    add_block(stream, 0x20 | level, static_cast<std::uint32_t>(block.size()),
              static_cast<std::uint32_t>(data.size()), checksum_of(data), block);
}

// The payload is the data itself, so both length fields hold the same number.
void add_raw(Bytes& stream, const Bytes& data, std::uint8_t level = 0x0F) {
    add_block(stream, 0x10 | level, static_cast<std::uint32_t>(data.size()),
              static_cast<std::uint32_t>(data.size()), checksum_of(data), data);
}

// The terminator is a raw block whose two lengths are zero. Its checksum must be zero as well; the
// parameter exists for the case that breaks this rule.
void add_end(Bytes& stream, std::uint32_t checksum = 0) {
    add_block(stream, 0x10, 0, 0, checksum, {});
}

// Turns the outcome into one string, so a test can compare success and the exact message alike.
// The buffer belongs to the caller, who can then inspect what a failed call left in it.
std::string error_of(ChunkCompression id, const Bytes& input, std::uint64_t limit, Bytes& out) {
    auto result = decompress(id, input, limit, out);
    return result ? std::string("ok") : result.error().message;
}

TEST(Lz4Stream, DecodesBlocksOfTheReferenceCompressorAndRawBlocks) {
    // The first and third blocks are longer than 65535 bytes, the farthest a match offset can
    // reach back, so they cannot be decoded by references to their start alone. The raw block
    // between them checks that both methods mix in one stream.
    const Bytes a = sample(100000, 1), b = sample(3000, 2), c = sample(70000, 3);
    Bytes stream;
    add_lz4(stream, a);
    add_raw(stream, b);
    add_lz4(stream, c);
    add_end(stream);
    stream.push_back(0xEE);  // bytes after the terminator are ignored
    Bytes out;
    ASSERT_EQ(error_of(ChunkCompression::Lz4, stream, 1 << 30, out), "ok");
    Bytes want = a;
    want.insert(want.end(), b.begin(), b.end());
    want.insert(want.end(), c.begin(), c.end());
    EXPECT_EQ(out, want);
}

TEST(Lz4Stream, FramingFaultsAndWhatTheBufferKeeps) {
    const Bytes good = sample(500, 4);
    Bytes first;
    add_raw(first, good);
    struct Case {
        const char* name;
        Bytes tail;  // appended after one good raw block
        std::string error;
        bool keeps_first_block;
    };
    // Builds a tail inside the table's initializer. The tail is a separate buffer, so index 0 in a
    // case is the first byte of the second block, not of the stream.
    auto stream = [](auto fill) {
        Bytes s;
        fill(s);
        return s;
    };
    const Bytes small = sample(1025, 5);
    // Token 0x10 means one literal and a match of 0 + 4 bytes. With offset 1 the literal 'a' grows
    // to five, equal to match_data, so the lengths and checksum agree and the rule about the
    // block's end is the one left to fail.
    Bytes match_last = {0x10, 'a', 0x01, 0x00};  // literal, then a match that ends the block
    const Bytes match_data = {'a', 'a', 'a', 'a', 'a'};
    Bytes offset_zero = {0x40, 'a', 'b', 'c', 'd', 0,   0,   0x50, 'a',
                         'b',  'c', 'd', 'e', 'f', 'g', 'h', 'i'};
    std::vector<Case> cases = {
        {"terminator with a checksum", stream([](Bytes& s) { add_end(s, 1); }),
         "invalid LZ4 terminator checksum", true},
        {"no terminator", {}, "truncated LZ4 header", true},
        {"bad magic", stream([&](Bytes& s) {
             add_raw(s, good);
             s[0] = 'X';
         }),
         "invalid LZ4 block magic", true},
        {"bad method", stream([&](Bytes& s) {
             add_raw(s, good);
             // Index 8 is the token, right after the magic. 0x30 is neither the raw nor the
             // compressed method.
             s[8] = 0x30;
         }),
         "invalid LZ4 block method", true},
        {"raw lengths differ", stream([&](Bytes& s) { add_block(s, 0x1F, 500, 499, 0, good); }),
         "invalid LZ4 block lengths", true},
        {"one length zero", stream([&](Bytes& s) { add_block(s, 0x2F, 0, 10, 0, {}); }),
         "invalid LZ4 block lengths", true},
        {"level 0 holds 1024 at most", stream([&](Bytes& s) { add_raw(s, small, 0); }),
         "invalid LZ4 block lengths", true},
        {"payload cut short", stream([&](Bytes& s) {
             add_raw(s, good);
             s.resize(s.size() - 1);
         }),
         "truncated LZ4 payload", true},
        {"checksum top bits", stream([&](Bytes& s) {
             // 0x10000000 is the lowest bit that checksum_of clears. The remaining 28 bits are
             // right, so this case passes only if the whole stored field is compared.
             add_block(s, 0x1F, 500, 500, checksum_of(good) | 0x10000000, good);
         }),
         "LZ4 checksum mismatch", true},
        {"match in the last sequence", stream([&](Bytes& s) {
             add_block(s, 0x2F, 4, 5, checksum_of(match_data), match_last);
             add_end(s);
         }),
         "LZ4 stream is corrupted", true},
        {"offset zero", stream([&](Bytes& s) {
             // The four literals are followed by an offset of 0, which points at no earlier byte.
             // The checksum is left at 0, and the expected message shows that the decoding error
             // is reported before a checksum mismatch.
             add_block(s, 0x2F, static_cast<std::uint32_t>(offset_zero.size()), 17, 0, offset_zero);
             add_end(s);
         }),
         "LZ4 stream is corrupted", true},
    };
    for (const auto& c : cases) {
        // Each input starts with the same valid raw block, so the output shows whether a fault in
        // the second block disturbs what the first one produced.
        Bytes input = first;
        input.insert(input.end(), c.tail.begin(), c.tail.end());
        Bytes out;
        EXPECT_EQ(error_of(ChunkCompression::Lz4, input, 1 << 20, out), c.error) << c.name;
        EXPECT_EQ(out, c.keeps_first_block ? good : Bytes{}) << c.name;
    }

    // 1024 bytes is the largest block level 0 allows, the counterpart of the refused 1025-byte
    // case above.
    Bytes exactly_1024;
    add_raw(exactly_1024, sample(1024, 6), 0);
    add_end(exactly_1024);
    Bytes out;
    EXPECT_EQ(error_of(ChunkCompression::Lz4, exactly_1024, 1 << 20, out), "ok");
    EXPECT_EQ(out.size(), 1024u);

    // A lone terminator is a complete stream with no output, so even a limit of 0 admits it. Empty
    // input is different: a header is still required.
    Bytes only_end;
    add_end(only_end);
    out.clear();
    EXPECT_EQ(error_of(ChunkCompression::Lz4, only_end, 0, out), "ok");
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(error_of(ChunkCompression::Lz4, {}, 10, out), "truncated LZ4 header");
}

// The two blocks decode to 4000 bytes each. With a limit of 7999 the first fits and the second
// would reach 8000, so it is refused as a whole and the output equals the first block. With 3999
// even the first is refused and nothing is written.
TEST(Lz4Stream, LimitCountsWholeBlocks) {
    const Bytes a = sample(4000, 7), b = sample(4000, 8);
    Bytes stream;
    add_lz4(stream, a);
    add_lz4(stream, b);
    add_end(stream);
    Bytes out;
    EXPECT_EQ(error_of(ChunkCompression::Lz4, stream, 8000, out), "ok");
    out.clear();
    EXPECT_EQ(error_of(ChunkCompression::Lz4, stream, 7999, out), "decompression limit exceeded");
    EXPECT_EQ(out, a);
    out.clear();
    EXPECT_EQ(error_of(ChunkCompression::Lz4, stream, 3999, out), "decompression limit exceeded");
    EXPECT_TRUE(out.empty());
}

// The check runs one way: our decoder may refuse a damaged block that the reference accepts, but
// when ours accepts, the reference must give the same length and the same bytes. Fixed seeds make
// a reported round repeatable.
TEST(Lz4Block, NeverAcceptsWhatTheReferenceDecoderRefuses) {
    std::mt19937 rng(42);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        const Bytes data = sample(64 + rng() % 3000, static_cast<unsigned>(round));
        Bytes block = lz4_block_of(data);
        const int flips = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < flips; ++i)
            block[rng() % block.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        // About a quarter of the rounds also lose their last 1 to 4 bytes, so truncation is tried
        // together with flipped bits.
        if (rng() % 4 == 0) block.resize(block.size() - 1 - rng() % 4);
        Bytes ours(data.size());
        const bool ok = compression::decode_lz4_block(block, ours);
        Bytes theirs(data.size());
        const int n = LZ4_decompress_safe(
            reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(theirs.data()),
            static_cast<int>(block.size()), static_cast<int>(theirs.size()));
        if (ok) {
            ++accepted;
            ASSERT_EQ(n, static_cast<int>(data.size())) << "round " << round;
            ASSERT_EQ(ours, theirs) << "round " << round;
        }
    }
    EXPECT_GT(accepted, 0);  // some mutations stay valid, so the comparison above ran
    // Unchanged blocks always decode.
    const Bytes data = sample(5000, 9);
    Bytes out(data.size());
    EXPECT_TRUE(compression::decode_lz4_block(lz4_block_of(data), out));
    EXPECT_EQ(out, data);
}

// The empty block (one token, no literals) into an empty buffer, whose data() is null: it
// decodes like liblz4's, with no copy through a null pointer (the sanitizer build checks).
TEST(Lz4Block, AnEmptyBlockDecodesIntoAnEmptyBuffer) {
    const Bytes block = lz4_block_of({});
    Bytes out;
    // The case depends on a null data pointer, so the test stops here if the library gives an
    // empty vector a real one.
    ASSERT_EQ(out.data(), nullptr);
    EXPECT_TRUE(compression::decode_lz4_block(block, out));
    EXPECT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), nullptr,
                                  static_cast<int>(block.size()), 0),
              0);
}

// Blocks written sequence by sequence, for the shapes the reference compressor seldom makes:
// short periods, matches against the end of the output, literals reaching the last bytes.
struct Sequence {
    Bytes literals;
    std::size_t offset = 0;  // 0: the last sequence, literals only
    // The full match length, at least 4 when an offset is set, because the format stores the
    // length less 4. It stays 0 in the last sequence, so expand copies nothing there.
    std::size_t match = 0;
};

// Writes what is left of a length once the token's 15 is taken off. A byte below 255 must end it,
// even if that byte is zero: 0 gives 00, 255 gives FF 00 and 300 gives FF 2D.
void put_length(Bytes& out, std::size_t rest) {
    for (; rest >= 255; rest -= 255) out.push_back(255);
    out.push_back(static_cast<std::uint8_t>(rest));
}

Bytes encode(const std::vector<Sequence>& sequences) {
    Bytes out;
    for (const auto& s : sequences) {
        const std::size_t lit = s.literals.size();
        // A match shorter than 4 would wrap around here, so callers must pass 4 or more. For 20
        // literals, offset 3 and match 8 the token is 0xF4, followed by length byte 5, the
        // literals and the offset as 03 00.
        const std::size_t extra = s.offset == 0 ? 0 : s.match - 4;
        out.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(lit, 15) << 4 |
                                                std::min<std::size_t>(extra, 15)));
        if (lit >= 15) put_length(out, lit - 15);
        out.insert(out.end(), s.literals.begin(), s.literals.end());
        if (s.offset == 0) break;
        out.push_back(static_cast<std::uint8_t>(s.offset));
        out.push_back(static_cast<std::uint8_t>(s.offset >> 8));
        if (extra >= 15) put_length(out, extra - 15);
    }
    return out;
}

// The block's meaning, one byte at a time.
Bytes expand(const std::vector<Sequence>& sequences) {
    Bytes out;
    for (const auto& s : sequences) {
        out.insert(out.end(), s.literals.begin(), s.literals.end());
        // Copying byte by byte lets a match read what it has just written, which is how a short
        // offset repeats a pattern: "ab" with offset 2 and match 5 becomes "abababa". The offset
        // must not exceed the bytes produced so far.
        for (std::size_t i = 0; i < s.match; ++i) out.push_back(out[out.size() - s.offset]);
    }
    return out;
}

// Decodes into `size` bytes followed by guard bytes, which must survive whatever happens; and
// once more from and into buffers of exactly the block's and the output's size, where the
// sanitizer build sees any access past either end.
bool decode_guarded(const Bytes& block, std::size_t size, Bytes& out) {
    Bytes room(size + 64, 0xA5);
    const bool ok = compression::decode_lz4_block(block, std::span(room).first(size));
    EXPECT_TRUE(std::all_of(room.begin() + static_cast<std::ptrdiff_t>(size), room.end(),
                            [](std::uint8_t b) { return b == 0xA5; }))
        << "wrote past the output";
    // The caller gets these bytes after a failure too, so they mean something only when true is
    // returned.
    out.assign(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(size));
    const auto exact_in = std::make_unique<std::uint8_t[]>(block.size());
    std::copy(block.begin(), block.end(), exact_in.get());
    const auto exact_out = std::make_unique<std::uint8_t[]>(size);
    // The second run must reach the same verdict as the guarded one, and on success the same
    // bytes. A result that depended on spare room behind the buffers would show up here.
    EXPECT_EQ(compression::decode_lz4_block(std::span(exact_in.get(), block.size()),
                                            std::span(exact_out.get(), size)),
              ok);
    if (ok) {
        EXPECT_TRUE(std::equal(out.begin(), out.end(), exact_out.get()));
    }
    return ok;
}

TEST(Lz4Block, ShortPeriodsAndMatchesAtTheEnd) {
    // Twenty literals come first so that every offset up to 17 already points at existing output
    // when the first match is read.
    const Bytes head = sample(20, 11);
    struct Row {
        std::size_t tail;  // literals after the match
        std::vector<std::size_t> matches;
    };
    // A match may end the output exactly only when its length bytes leave 8 bytes of input
    // after the literals before it; the last 5 bytes as literals; the match far from the end.
    const Row rows[] = {{0, {1100, 1300, 3000}},
                        {5, {4, 5, 15, 18, 19, 33, 300}},
                        {80, {4, 5, 15, 18, 19, 33, 300}}};
    for (const auto& row : rows) {
        for (std::size_t offset = 1; offset <= 17; ++offset) {
            for (std::size_t match : row.matches) {
                for (bool long_run : {false, true}) {
                    // The second match follows the first with no literals between; a long run
                    // after it leaves the input nearly spent while the output is far from full
                    // (with a tail: a run ending the output needs the longer length bytes).
                    if (long_run && row.tail == 0) continue;
                    std::vector<Sequence> block = {{head, offset, 8}, {{}, offset, match}};
                    // This match turns few input bytes into 300 output bytes: a token, two offset
                    // bytes and two length bytes, since 300 - 4 - 15 = 281 is written as 255 and
                    // 26.
                    if (long_run) block.push_back({{}, 1, 300});
                    // The block must close with a sequence of literals only. With a tail of 0 that
                    // is a single zero token, which leaves the match before it ending the output.
                    block.push_back({sample(row.tail, 12)});
                    const Bytes want = expand(block);
                    const Bytes bytes = encode(block);
                    const std::string name = "tail " + std::to_string(row.tail) + " offset " +
                                             std::to_string(offset) + " match " +
                                             std::to_string(match) + (long_run ? " long run" : "");
                    Bytes out;
                    ASSERT_TRUE(decode_guarded(bytes, want.size(), out)) << name;
                    ASSERT_EQ(out, want) << name;
                    // One byte short or over breaks the end rule, without a stray write.
                    EXPECT_FALSE(decode_guarded(bytes, want.size() - 1, out)) << name;
                    EXPECT_FALSE(decode_guarded(bytes, want.size() + 1, out)) << name;
                }
            }
        }
    }
    // Long literal runs that reach the last byte, with and without a match before them.
    for (std::size_t lit : {5, 15, 16, 17, 31, 270}) {
        const std::vector<Sequence> cases[] = {{{sample(lit, 13)}},
                                               {{head, 3, 40}, {sample(lit, 14)}}};
        for (const auto& block : cases) {
            const Bytes want = expand(block);
            Bytes out;
            ASSERT_TRUE(decode_guarded(encode(block), want.size(), out)) << "literals " << lit;
            EXPECT_EQ(out, want) << "literals " << lit;
        }
    }
}

// Random blocks of short periods, long matches and long literal runs, against the byte-wise
// meaning and the reference decoder.
TEST(Lz4Block, RandomSequencesDecodeAsTheReferenceDoes) {
    std::mt19937 rng(5);
    // Seven times in eight the length stays below small; otherwise it can reach small + 599, so
    // lengths that need extra bytes turn up regularly.
    auto length = [&](std::size_t small) {
        return rng() % 8 == 0 ? small + rng() % 600 : rng() % small;
    };
    for (int round = 0; round < 400; ++round) {
        std::vector<Sequence> block;
        std::size_t produced = 0;
        const int count = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < count; ++i) {
            // While nothing has been produced yet, one literal is added. Without it the offset
            // could be clamped to 0, which encode takes as the mark of the last sequence.
            Sequence s{sample(length(20) + (produced == 0), static_cast<unsigned>(rng()))};
            produced += s.literals.size();
            const std::size_t wanted = rng() % 2 == 0 ? 1 + rng() % 20 : 1 + rng() % 70000;
            // Clamping keeps the match inside the output so far. At most 40 sequences of up to 619
            // literals and 633 match bytes make about 50000 bytes, so the offset fits the two
            // bytes encode writes. Raising those bounds past 65535 would cut offsets off.
            s.offset = std::min(wanted, produced);
            s.match = 4 + length(30);
            produced += s.match;
            block.push_back(std::move(s));
        }
        // At least 12 closing literals satisfy the format's end rules, that the last 5 bytes are
        // literals and the last match starts 12 or more bytes before the end. Both decoders must
        // therefore accept each block.
        block.push_back({sample(12 + length(20), static_cast<unsigned>(rng()))});
        const Bytes want = expand(block);
        const Bytes bytes = encode(block);
        Bytes out;
        ASSERT_TRUE(decode_guarded(bytes, want.size(), out)) << "round " << round;
        ASSERT_EQ(out, want) << "round " << round;
        Bytes theirs(want.size());
        ASSERT_EQ(
            LZ4_decompress_safe(reinterpret_cast<const char*>(bytes.data()),
                                reinterpret_cast<char*>(theirs.data()),
                                static_cast<int>(bytes.size()), static_cast<int>(theirs.size())),
            static_cast<int>(want.size()))
            << "round " << round;
        ASSERT_EQ(theirs, want) << "round " << round;
    }
}

TEST(ZlibPayload, LimitIsExactAndTheBufferKeepsAPrefix) {
    for (const std::size_t size :
         {std::size_t(0), std::size_t(1), std::size_t(8192), std::size_t(100000)}) {
        const Bytes data = sample(size, 10);
        const Bytes packed = zlib_of(data);
        Bytes out;
        ASSERT_EQ(error_of(ChunkCompression::Zlib, packed, size, out), "ok") << size;
        EXPECT_EQ(out, data);
        // An empty payload has no smaller limit to try, and size - 1 would wrap to the largest
        // value.
        if (size == 0) continue;
        out.clear();
        ASSERT_EQ(error_of(ChunkCompression::Zlib, packed, size - 1, out),
                  "decompression limit exceeded")
            << size;
        // The amount kept after hitting the limit is left open; it must be a correct prefix and
        // stay within the limit.
        EXPECT_LE(out.size(), size - 1);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
    }
}

TEST(ZlibPayload, Faults) {
    const Bytes data = sample(50000, 11);
    Bytes packed = zlib_of(data);
    Bytes out;

    Bytes trailing = packed;
    // Bytes behind the end of the zlib stream are ignored, as they are behind an LZ4 terminator.
    trailing.insert(trailing.end(), {1, 2, 3});
    EXPECT_EQ(error_of(ChunkCompression::Zlib, trailing, 1 << 20, out), "ok");
    EXPECT_EQ(out, data);

    Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
    out.clear();
    EXPECT_EQ(error_of(ChunkCompression::Zlib, cut, 1 << 20, out), "truncated zlib stream");
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));

    Bytes bad_header = packed;
    // The first two bytes of a zlib stream, read as one big-endian number, must divide by 31.
    // Going from 0x78 to 0x79 adds 256, which leaves a remainder of 8.
    bad_header[0] = 0x79;
    out.clear();
    EXPECT_EQ(error_of(ChunkCompression::Zlib, bad_header, 1 << 20, out),
              "deflate decompression error: incorrect header check");

    z_stream z{};
    deflateInit(&z, 6);
    const std::string dictionary = "abcdefgh";
    // The dictionary must be set before the first deflate call, because the stream's header
    // records that one is needed. The decoder then stops right after the header.
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                         static_cast<uInt>(dictionary.size()));
    Bytes with_dict(1000);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = 100;
    z.next_out = with_dict.data();
    z.avail_out = 1000;
    deflate(&z, Z_FINISH);
    with_dict.resize(z.total_out);
    deflateEnd(&z);
    out.clear();
    EXPECT_EQ(error_of(ChunkCompression::Zlib, with_dict, 1 << 20, out),
              "deflate decompression error: requires a dictionary");
}

TEST(ZlibPayload, ThreadsDecodeAtOnceWithTheirOwnInflaters) {
    std::vector<std::thread> threads;
    // Each thread writes to its own element of a vector that is not resized, so no lock is needed.
    // The counts are read after all threads are joined.
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 40; ++i) {
                // Seeds t * 100 + i do not repeat, as i stays below 40, so output mixed up between
                // threads would differ from the expected data.
                const Bytes data = sample(2000 + 997 * static_cast<std::size_t>(i),
                                          static_cast<unsigned>(t * 100 + i));
                Bytes out;
                if (!decompress(ChunkCompression::Zlib, zlib_of(data), 1 << 20, out) || out != data)
                    ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(6, 0));
}

TEST(GzipAndUncompressed, LimitRules) {
    const Bytes data = sample(40000, 12);
    const Bytes gz = zlib_of(data, 15 + 16);
    Bytes out;
    EXPECT_EQ(error_of(ChunkCompression::Gzip, gz, data.size(), out), "ok");
    EXPECT_EQ(out, data);
    out.clear();
    EXPECT_EQ(error_of(ChunkCompression::Gzip, gz, 1000, out), "decompression limit exceeded");
    // Gzip keeps one byte more than the limit, 1001 for a limit of 1000, whereas the zlib test
    // above demands at most the limit.
    EXPECT_EQ(out, Bytes(data.begin(), data.begin() + 1001));
    out.clear();
    Bytes bad_crc = gz;
    // The gzip trailer is a 4-byte CRC and then a 4-byte length. The sixth byte from the end lies
    // in the CRC, so the data and the length stay right and the checksum alone fails.
    bad_crc[bad_crc.size() - 6] ^= 1;
    EXPECT_EQ(error_of(ChunkCompression::Gzip, bad_crc, 1 << 20, out), "incorrect data check");
    out.clear();
    EXPECT_EQ(error_of(ChunkCompression::Gzip, Bytes(gz.begin(), gz.begin() + 100), 1 << 20, out),
              "unexpected end of file");

    out.clear();
    EXPECT_EQ(error_of(ChunkCompression::Uncompressed, data, data.size(), out), "ok");
    EXPECT_EQ(out, data);
    out.clear();
    // An uncompressed payload over the limit leaves the buffer empty, with no prefix copied.
    EXPECT_EQ(error_of(ChunkCompression::Uncompressed, data, data.size() - 1, out),
              "decompression limit exceeded");
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace velmora::world
