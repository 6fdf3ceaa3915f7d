// Chunk payload decompression per compression id with the per-thread caches reused, beside
// the ceilings: zlib's own inflate (one inflater, reset between payloads) and the reference
// LZ4 decoder (liblz4), with and without the block checksum the framing requires. Each round
// takes the next of several different payloads: one payload decoded over and over lets the
// branch predictor learn its sequences by heart, which no scan of real chunks allows.
#include <benchmark/benchmark.h>

#include <lz4.h>
#include <xxhash.h>
#include <zlib.h>
#include <random>
#include <vector>

#include "velmora/world/compression.hpp"

namespace {

using velmora::world::region::ChunkCompression;
using Bytes = std::vector<std::uint8_t>;

// Chunk-like bytes: runs of a few block ids and small numbers, with some noise.
Bytes chunk_like(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t value = static_cast<std::uint8_t>(rng() % 24);
        const std::size_t run = 1 + rng() % 40;
        for (std::size_t k = 0; k < run && i < n; ++k)
            out[i++] = rng() % 16 == 0 ? std::uint8_t(rng()) : value;
    }
    return out;
}

constexpr std::size_t payload_size = 256 * 1024;
constexpr unsigned payload_count = 8;

const std::vector<Bytes>& plains() {
    static const std::vector<Bytes> data = [] {
        std::vector<Bytes> out;
        for (unsigned seed = 7; seed < 7 + payload_count; ++seed)
            out.push_back(chunk_like(payload_size, seed));
        return out;
    }();
    return data;
}

// The same encoding applied to every payload.
template <typename Encode>
std::vector<Bytes> each(Encode encode) {
    std::vector<Bytes> out;
    for (const Bytes& plain : plains()) out.push_back(encode(plain));
    return out;
}

Bytes deflated(const Bytes& plain, int window) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, window, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, plain.size()));
    z.next_in = const_cast<Bytef*>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes lz4_raw_block(const Bytes& plain) {
    Bytes out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(plain.size()))));
    const int n = LZ4_compress_default(
        reinterpret_cast<const char*>(plain.data()), reinterpret_cast<char*>(out.data()),
        static_cast<int>(plain.size()), static_cast<int>(out.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

void le32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes lz4_stream(const Bytes& plain) {
    const Bytes block = lz4_raw_block(plain);
    Bytes out{'L', 'Z', '4', 'B', 'l', 'o', 'c', 'k', 0x28};
    le32(out, static_cast<std::uint32_t>(block.size()));
    le32(out, static_cast<std::uint32_t>(plain.size()));
    le32(out, XXH32(plain.data(), plain.size(), 0x9747B28C) & 0x0FFFFFFF);
    out.insert(out.end(), block.begin(), block.end());
    out.insert(out.end(), {'L', 'Z', '4', 'B', 'l', 'o', 'c', 'k', 0x10});
    for (int i = 0; i < 12; ++i) out.push_back(0);
    return out;
}

void count_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload_size));
}

void BM_decompress(benchmark::State& state) {
    const auto id = static_cast<ChunkCompression>(state.range(0));
    const std::vector<Bytes> inputs =
        id == ChunkCompression::Gzip   ? each([](const Bytes& p) { return deflated(p, 15 + 16); })
        : id == ChunkCompression::Zlib ? each([](const Bytes& p) { return deflated(p, 15); })
        : id == ChunkCompression::Lz4  ? each(lz4_stream)
                                       : plains();
    Bytes out;
    unsigned k = 0;
    for (auto _ : state) {
        out.clear();
        if (!velmora::world::compression::decompress(id, inputs[k++ % payload_count], 1 << 30, out))
            state.SkipWithError("decompress failed");
        benchmark::DoNotOptimize(out.data());
    }
    count_bytes(state);
}
BENCHMARK(BM_decompress)->Arg(1)->Arg(2)->Arg(3)->Arg(4);

// Ceiling of ids 1 and 2: zlib's inflate into a buffer of the right size, inflater reused.
void BM_zlib_inflate_ceiling(benchmark::State& state) {
    const std::vector<Bytes> inputs = each([](const Bytes& p) { return deflated(p, 15); });
    z_stream z{};
    inflateInit2(&z, 15);
    Bytes out(payload_size);
    unsigned k = 0;
    for (auto _ : state) {
        const Bytes& input = inputs[k++ % payload_count];
        inflateReset(&z);
        z.next_in = const_cast<Bytef*>(input.data());
        z.avail_in = static_cast<uInt>(input.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    inflateEnd(&z);
    count_bytes(state);
}
BENCHMARK(BM_zlib_inflate_ceiling);

// Ceiling of id 4: the reference decoder alone, and with the checksum every block carries.
void BM_lz4_reference_ceiling(benchmark::State& state) {
    const std::vector<Bytes> blocks = each(lz4_raw_block);
    const bool with_checksum = state.range(0) != 0;
    Bytes out(payload_size);
    unsigned k = 0;
    for (auto _ : state) {
        const Bytes& block = blocks[k++ % payload_count];
        const int n = LZ4_decompress_safe(
            reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()),
            static_cast<int>(block.size()), static_cast<int>(out.size()));
        if (n != static_cast<int>(out.size())) state.SkipWithError("lz4 failed");
        if (with_checksum) benchmark::DoNotOptimize(XXH32(out.data(), out.size(), 0x9747B28C));
        benchmark::DoNotOptimize(out.data());
    }
    count_bytes(state);
}
BENCHMARK(BM_lz4_reference_ceiling)->Arg(0)->Arg(1);

// Our block decoder alone, beside the reference decoder alone.
void BM_lz4_our_block_decoder(benchmark::State& state) {
    const std::vector<Bytes> blocks = each(lz4_raw_block);
    Bytes out(payload_size);
    unsigned k = 0;
    for (auto _ : state) {
        if (!velmora::world::compression::decode_lz4_block(blocks[k++ % payload_count], out))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    count_bytes(state);
}
BENCHMARK(BM_lz4_our_block_decoder);

}  // namespace
