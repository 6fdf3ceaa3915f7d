// Our own LZ4 block decoder and the game's "LZ4Block" framing around it. The decoder is
// stricter than the reference at the end of a block: the last sequence must be literals only
// and end both the input and the output exactly, so a truncated or padded block is refused.
#include <xxhash.h>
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

std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

void copy8(std::uint8_t* dst, const std::uint8_t* src) {
    std::memcpy(dst, src, 8);
}
void copy16(std::uint8_t* dst, const std::uint8_t* src) {
    std::memcpy(dst, src, 16);
}

// Sixteen bytes in one vector register, laid down with one store.
using Pattern = std::uint64_t __attribute__((vector_size(16)));

// The first 16 bytes of a match whose offset is below 8, built in registers: byte i is
// from[i % offset]. Only from[0, 8) is loaded, before anything of the match is written, so
// no load waits on the match's own stores. The caller stores the pattern every `step` bytes
// (the largest multiple of the offset not above 16), which keeps it in phase.
struct ShortPattern {
    Pattern bytes;
    std::size_t step;
};

inline ShortPattern short_pattern(const std::uint8_t* from, std::size_t offset) {
    // One multiply repeats the offset's bytes over 8 bytes (the copies never overlap).
    static constexpr std::uint64_t spread[8] = {0,
                                                0x0101010101010101,
                                                0x0001000100010001,
                                                0x0001000001000001,
                                                0x0000000100000001,
                                                0x0000010000000001,
                                                0x0001000000000001,
                                                0x0100000000000001};
    // Bits of the pattern's phase at byte 8: (8 % offset) * 8.
    static constexpr std::uint8_t phase_bits[8] = {0, 0, 0, 16, 0, 24, 16, 8};
    static constexpr std::uint8_t step[8] = {0, 16, 16, 15, 16, 15, 12, 14};
    const unsigned width = unsigned(offset) * 8;
    const std::uint64_t low = (load64(from) & (~std::uint64_t(0) >> (64 - width))) * spread[offset];
    const unsigned phase = phase_bits[offset];
    const std::uint64_t high = (low >> phase) | (low << (width - phase));
    return {Pattern{low, high}, step[offset]};
}

inline void store(std::uint8_t* dst, const Pattern& pattern) {
    std::memcpy(dst, &pattern, 16);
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
            copy16(dst_base + op, src_base + ip);
            ip += literals;
            op += literals;
            const std::size_t offset = std::size_t(src_base[ip]) | std::size_t(src_base[ip + 1])
                                                                       << 8;
            ip += 2;
            if (offset == 0 || offset > op) return false;
            const std::size_t match = (token & 15) + 4;
            std::uint8_t* dst = dst_base + op;
            const std::uint8_t* from = dst - offset;
            if (offset >= 8) {
                // Each 8-byte step reads bytes at least 8 back: written before it, or old.
                copy8(dst, from);
                copy8(dst + 8, from + 8);
                copy8(dst + 16, from + 16);
            } else {
                const ShortPattern p = short_pattern(from, offset);
                store(dst, p.bytes);
                store(dst + p.step, p.bytes);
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
        // Literal runs are copied in 16-byte blocks when both buffers have room; the bytes
        // past the run are overwritten by what follows.
        const std::size_t rounded = (literals + 15) & ~std::size_t(15);
        if (rounded <= d - op && rounded <= c - ip) {
            for (std::size_t done = 0; done < literals; done += 16)
                copy16(dst_base + op + done, src_base + ip + done);
        } else {
            std::memcpy(dst_base + op, src_base + ip, literals);
        }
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
            for (std::size_t done = 0; done < match; done += 16) copy16(dst + done, from + done);
        } else if (offset >= 8 && room >= ((match + 7) & ~std::size_t(7))) {
            for (std::size_t done = 0; done < match; done += 8) copy8(dst + done, from + done);
        } else if (offset < 8 && room >= match + 15) {
            // The last store starts below the match's end and runs 15 bytes past it at most.
            const ShortPattern p = short_pattern(from, offset);
            for (std::size_t done = 0; done < match; done += p.step) store(dst + done, p.bytes);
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
