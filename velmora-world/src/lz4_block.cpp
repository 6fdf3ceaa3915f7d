// Our own LZ4 block decoder and the game's "LZ4Block" framing around it. The decoder is
// stricter than the reference at the end of a block: the last sequence must be literals only
// and end both the input and the output exactly, so a truncated or padded block is refused.
#include <xxhash.h>
#include <algorithm>
#include <cstring>

#include "lz4_stream.hpp"
#include "velmora/world/compression.hpp"

namespace velmora::world::compression {
namespace {

// Reads the 255-continued part of a length; false when the input ends first.
bool read_length_extension(std::span<const std::uint8_t> in, std::size_t& ip, std::size_t& length) {
    for (;;) {
        if (ip >= in.size()) return false;
        const std::uint8_t byte = in[ip++];
        length += byte;
        if (byte != 255) return true;
    }
}

// A match whose period (offset) is below 8, with at least match + 16 bytes of room: four
// single bytes and one 4-byte copy lay down the first 8 bytes and move the source back to a
// distance of at least 8 that keeps the pattern; from there 8-byte steps never overlap what
// they read. Bytes past the match are overwritten by what follows.
inline void copy_short_period(std::uint8_t* dst, std::size_t offset, std::size_t match) {
    static constexpr std::size_t forward[8] = {0, 1, 2, 1, 0, 4, 4, 4};
    static constexpr std::ptrdiff_t back[8] = {0, 0, 0, -1, -4, 1, 2, 3};
    const std::uint8_t* from = dst - offset;
    dst[0] = from[0];
    dst[1] = from[1];
    dst[2] = from[2];
    dst[3] = from[3];
    from += forward[offset];
    std::memcpy(dst + 4, from, 4);
    from -= back[offset];
    for (std::size_t i = 8; i < match; i += 8) std::memcpy(dst + i, from + (i - 8), 8);
}

std::uint32_t read_le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

constexpr std::uint32_t checksum_seed = 0x9747B28C;
constexpr std::size_t header_size = 21;
constexpr std::uint8_t magic[8] = {'L', 'Z', '4', 'B', 'l', 'o', 'c', 'k'};

}  // namespace

bool decode_lz4_block(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    const std::size_t c = in.size();
    const std::size_t d = out.size();
    const std::uint8_t* const src_base = in.data();
    std::uint8_t* const dst_base = out.data();
    std::size_t ip = 0;
    std::size_t op = 0;
    for (;;) {
        if (ip >= c) return false;
        const std::uint8_t token = src_base[ip++];
        std::size_t literals = token >> 4;
        // The common sequence: at most 14 literals and a match of at most 18 bytes, far from
        // both ends, so fixed-size copies may run past and no end rule can apply.
        if (literals != 15 && (token & 15) != 15 && c - ip >= 24 && d - op >= 64) {
            std::memcpy(dst_base + op, src_base + ip, 16);
            ip += literals;
            op += literals;
            const std::size_t offset = std::size_t(src_base[ip]) | std::size_t(src_base[ip + 1])
                                                                       << 8;
            ip += 2;
            if (offset == 0 || offset > op) return false;
            const std::size_t match = (token & 15) + 4;
            std::uint8_t* dst = dst_base + op;
            if (offset >= 8) {
                const std::uint8_t* from = dst - offset;
                std::memcpy(dst, from, 8);
                std::memcpy(dst + 8, from + 8, 8);
                std::memcpy(dst + 16, from + 16, 8);
            } else {
                copy_short_period(dst, offset, match);
            }
            op += match;
            continue;
        }
        if (literals == 15 && !read_length_extension(in, ip, literals)) return false;
        if (literals > d - op || literals > c - ip) return false;
        const std::size_t out_left = d - op - literals;
        const std::size_t in_left = c - ip - literals;
        if (out_left < 8 || in_left < 8) {
            if (out_left != 0 || in_left != 0) return false;
            // An empty output buffer may have no address at all: memcpy must not see it.
            if (literals != 0) std::memcpy(dst_base + op, src_base + ip, literals);
            return true;
        }
        // Short literal runs are copied as one 16-byte block when both buffers have room;
        // the bytes past the run are overwritten by what follows.
        if (literals <= 16 && d - op >= 16 && c - ip >= 16)
            std::memcpy(dst_base + op, src_base + ip, 16);
        else
            std::memcpy(dst_base + op, src_base + ip, literals);
        ip += literals;
        op += literals;
        const std::size_t offset = std::size_t(src_base[ip]) | std::size_t(src_base[ip + 1]) << 8;
        ip += 2;
        if (offset == 0 || offset > op) return false;
        std::size_t match = (token & 15) + 4;
        if ((token & 15) == 15 && !read_length_extension(in, ip, match)) return false;
        if (match > d - op) return false;
        std::uint8_t* dst = dst_base + op;
        const std::uint8_t* from = dst - offset;
        const std::size_t room = d - op;
        if (offset >= 16 && room >= ((match + 15) & ~std::size_t(15))) {
            // Each 16-byte step reads bytes written at least 16 bytes earlier, so it never
            // overlaps itself; the last step may run past the match, within the block.
            for (std::size_t done = 0; done < match; done += 16)
                std::memcpy(dst + done, from + done, 16);
        } else if (offset >= 8 && room >= ((match + 7) & ~std::size_t(7))) {
            for (std::size_t done = 0; done < match; done += 8)
                std::memcpy(dst + done, from + done, 8);
        } else if (room >= match + 16) {
            copy_short_period(dst, offset, match);
        } else {
            for (std::size_t i = 0; i < match; ++i) dst[i] = from[i];
        }
        op += match;
        if (ip >= c) return false;
    }
}

std::expected<void, IoError> decompress_lz4_stream(std::span<const std::uint8_t> input,
                                                   std::uint64_t limit,
                                                   std::vector<std::uint8_t>& out) {
    std::size_t pos = 0;
    for (;;) {
        if (input.size() - pos < header_size)
            return std::unexpected(IoError::invalid_data("truncated LZ4 header"));
        const std::uint8_t* head = input.data() + pos;
        if (std::memcmp(head, magic, sizeof magic) != 0)
            return std::unexpected(IoError::invalid_data("invalid LZ4 block magic"));
        const std::uint8_t token = head[8];
        const std::uint8_t method = token & 0xF0;
        if (method != 0x10 && method != 0x20)
            return std::unexpected(IoError::invalid_data("invalid LZ4 block method"));
        const std::uint64_t max_size = std::uint64_t(1) << ((token & 0x0F) + 10);
        const std::uint32_t compressed = read_le32(head + 9);
        const std::uint32_t decompressed = read_le32(head + 13);
        const std::uint32_t checksum = read_le32(head + 17);
        if (decompressed > max_size || (compressed == 0) != (decompressed == 0) ||
            (method == 0x10 && compressed != decompressed))
            return std::unexpected(IoError::invalid_data("invalid LZ4 block lengths"));
        if (compressed == 0) {
            if (checksum != 0)
                return std::unexpected(IoError::invalid_data("invalid LZ4 terminator checksum"));
            return {};
        }
        const std::uint64_t room = limit > out.size() ? limit - out.size() : 0;
        if (decompressed > room)
            return std::unexpected(IoError::invalid_data("decompression limit exceeded"));
        pos += header_size;
        if (input.size() - pos < compressed)
            return std::unexpected(IoError::invalid_data("truncated LZ4 payload"));
        const std::span<const std::uint8_t> payload = input.subspan(pos, compressed);
        const std::size_t start = out.size();
        if (method == 0x10) {
            out.insert(out.end(), payload.begin(), payload.end());
        } else {
            // The decoder reads only inside the payload, so it reads the input in place.
            out.resize(start + decompressed);
            if (!decode_lz4_block(payload, std::span(out).subspan(start))) {
                out.resize(start);
                return std::unexpected(IoError::invalid_data("LZ4 stream is corrupted"));
            }
        }
        const std::uint32_t actual = XXH32(out.data() + start, decompressed, checksum_seed);
        if ((actual & 0x0FFFFFFF) != checksum) {
            out.resize(start);
            return std::unexpected(IoError::invalid_data("LZ4 checksum mismatch"));
        }
        pos += compressed;
    }
}

}  // namespace velmora::world::compression
