// Transport hot paths against their library baselines, in one run:
//   AES-CFB8: ours on the AES instructions and on OpenSSL (the path of processors without
//   them) vs OpenSSL's EVP_aes_128_cfb8; decryption also vs OpenSSL's ECB, whose blocks per
//   second are the bound for CFB8's bytes per second.
//   Frames: encode/decode at threshold 256 vs raw zlib level 2 (compress2/uncompress), with
//   libdeflate's whole-buffer codec for comparison.
//   Primitives: VarInt and string decode.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "velmora/protocol/connection/aes_cfb8.hpp"
#include "velmora/protocol/connection/connection.hpp"
#include "velmora/protocol/frame.hpp"
#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packet_writer.hpp"

namespace {

using namespace velmora::protocol;
using Bytes = std::vector<std::uint8_t>;

// The same fixed secret keys the ciphers here and both ends of the connections, and test data
// comes from fixed seeds, so competing implementations work on equal input. Each benchmark
// prepares its data, buffers and contexts before the loop and times only the operation. Rates
// count plain packet or cipher bytes, whatever the compressed size, except for VarInts and round
// trips, which count items. The cipher figures come first, then frames against the bare codecs,
// then primitives, and last whole connections that combine these layers.
const SharedSecret secret = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// The generator restarts on each call, so equal sizes give equal bytes to each cipher under test.
Bytes random_bytes(std::size_t n) {
    std::mt19937 rng(1);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Packet-like data: repetitive structure with some noise, compressing roughly 3:1.
Bytes packet_like(std::size_t n) {
    // Each seventh byte is noise from 0 to 15, and the others hold i / 64, constant over 64
    // positions: bytes 65 to 69 are 1 and byte 70 is noise. The cast wraps at 256, so the slow
    // pattern repeats after 16384 bytes.
    std::mt19937 rng(2);
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = (i % 7 == 0) ? static_cast<std::uint8_t>(rng() & 0x0F)
                              : static_cast<std::uint8_t>(i / 64);
    return out;
}

// ---- AES-CFB8 ----

void ours_cfb8(benchmark::State& state, AesCfb8::Direction direction, AesCfb8::Engine engine) {
    Bytes data = random_bytes(static_cast<std::size_t>(state.range(0)));
    // Created once, so key setup is not timed. apply() works in place, and each pass takes the
    // previous pass's output as its input.
    AesCfb8 cipher(secret, direction, engine);
    for (auto _ : state) {
        cipher.apply(data);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    // The engine asked for does not tell which path ran, so the label records what the cipher
    // really uses.
    state.SetLabel(cipher.uses_aes_instructions() ? "aes-ni" : "openssl");
}

void BM_Cfb8Encrypt_Ours(benchmark::State& state) {
    ours_cfb8(state, AesCfb8::Direction::Encrypt, AesCfb8::Engine::fastest);
}
void BM_Cfb8Decrypt_Ours(benchmark::State& state) {
    ours_cfb8(state, AesCfb8::Direction::Decrypt, AesCfb8::Engine::fastest);
}
void BM_Cfb8Encrypt_OursOnOpenSSL(benchmark::State& state) {
    ours_cfb8(state, AesCfb8::Direction::Encrypt, AesCfb8::Engine::openssl);
}
void BM_Cfb8Decrypt_OursOnOpenSSL(benchmark::State& state) {
    ours_cfb8(state, AesCfb8::Direction::Decrypt, AesCfb8::Engine::openssl);
}

// Bytes processed are blocks: CFB8 runs one block per byte, so this is its upper bound.
void BM_EcbBlocks_OpenSSL(benchmark::State& state) {
    // One 16-byte block for each byte of the CFB8 runs: an argument of 1024 encrypts 16384 bytes
    // here but is counted as 1024 below.
    Bytes data = random_bytes(static_cast<std::size_t>(state.range(0)) * 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // ECB takes no IV, hence the null.
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, secret.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int out = 0;
    for (auto _ : state) {
        EVP_EncryptUpdate(ctx, data.data(), &out, data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(data.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void openssl_cfb8(benchmark::State& state, bool encrypt) {
    Bytes data = random_bytes(static_cast<std::size_t>(state.range(0)));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The secret serves as both key and IV, as in the game's protocol.
    EVP_CipherInit_ex(ctx, EVP_aes_128_cfb8(), nullptr, secret.data(), secret.data(),
                      encrypt ? 1 : 0);
    int out = 0;
    for (auto _ : state) {
        // The context is not reset between passes, so the feedback register runs on as it would
        // over a long connection.
        EVP_CipherUpdate(ctx, data.data(), &out, data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(data.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Cfb8Encrypt_OpenSSL(benchmark::State& state) {
    openssl_cfb8(state, true);
}
void BM_Cfb8Decrypt_OpenSSL(benchmark::State& state) {
    openssl_cfb8(state, false);
}

// The three sizes show how fixed costs per call fade: they weigh most at 64 bytes and least at
// 65536.
BENCHMARK(BM_Cfb8Encrypt_Ours)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_Cfb8Encrypt_OursOnOpenSSL)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_Cfb8Encrypt_OpenSSL)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_Cfb8Decrypt_Ours)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_Cfb8Decrypt_OursOnOpenSSL)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_Cfb8Decrypt_OpenSSL)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_EcbBlocks_OpenSSL)->Arg(64)->Arg(1024)->Arg(65536);

// ---- frames ----

void BM_FrameEncode(benchmark::State& state) {
    const Bytes packet = packet_like(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Returns its result anew on each pass, so making the output is part of the figure, unlike
        // in the library baselines, which write to one buffer.
        auto body = FrameCodec::encode_body(packet, 256);
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_ZlibCompress2Level2(benchmark::State& state) {
    const Bytes packet = packet_like(static_cast<std::size_t>(state.range(0)));
    // Room for the worst case, so the compressor cannot run out of space.
    Bytes out(compressBound(static_cast<uLong>(packet.size())));
    for (auto _ : state) {
        // len goes in as the capacity and comes out as the compressed size, so it must be set
        // again on each pass; otherwise the next call would see a smaller buffer.
        uLongf len = static_cast<uLongf>(out.size());
        // compress2 sets up and tears down its deflate state on each call, and that cost is in
        // this figure.
        compress2(out.data(), &len, packet.data(), static_cast<uLong>(packet.size()), 2);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_LibdeflateCompressLevel2(benchmark::State& state) {
    const Bytes packet = packet_like(static_cast<std::size_t>(state.range(0)));
    // Allocated once and reused, so its setup is left out, unlike with compress2.
    libdeflate_compressor* c = libdeflate_alloc_compressor(2);
    Bytes out(libdeflate_zlib_compress_bound(c, packet.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            libdeflate_zlib_compress(c, packet.data(), packet.size(), out.data(), out.size()));
    }
    libdeflate_free_compressor(c);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_FrameDecode(benchmark::State& state) {
    const Bytes packet = packet_like(static_cast<std::size_t>(state.range(0)));
    // Encoded once with the same threshold that decoding uses, as the body's layout depends on
    // compression being on.
    const Bytes body = FrameCodec::encode_body(packet, 256).value();
    // Kept across passes, so its setup is paid once and not for each frame.
    Decompressor d;
    for (auto _ : state) {
        auto decoded = FrameCodec::decode_body(body, 256, d);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_ZlibUncompress(benchmark::State& state) {
    const Bytes packet = packet_like(static_cast<std::size_t>(state.range(0)));
    // Serves first as capacity and then, after compress2, as the true length the buffer is cut to.
    uLongf clen = compressBound(static_cast<uLong>(packet.size()));
    Bytes compressed(clen);
    compress2(compressed.data(), &clen, packet.data(), static_cast<uLong>(packet.size()), 2);
    compressed.resize(clen);
    Bytes out(packet.size());
    for (auto _ : state) {
        // In and out like the length in compression, so it is set back to the full buffer on each
        // pass.
        uLongf len = static_cast<uLongf>(out.size());
        uncompress(out.data(), &len, compressed.data(), static_cast<uLong>(compressed.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_LibdeflateDecompress(benchmark::State& state) {
    const Bytes packet = packet_like(static_cast<std::size_t>(state.range(0)));
    uLongf clen = compressBound(static_cast<uLong>(packet.size()));
    Bytes compressed(clen);
    // Compressed by zlib at level 2, as for BM_ZlibUncompress, so both decompressors get the same
    // stream.
    compress2(compressed.data(), &clen, packet.data(), static_cast<uLong>(packet.size()), 2);
    compressed.resize(clen);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    Bytes out(packet.size());
    for (auto _ : state) {
        // The null last argument asks for exactly out.size() bytes, so output of another length
        // would count as an error.
        benchmark::DoNotOptimize(libdeflate_zlib_decompress(d, compressed.data(), compressed.size(),
                                                            out.data(), out.size(), nullptr));
    }
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The 64-byte packet lies under the threshold of 256 and takes the uncompressed path; the two
// larger sizes are compressed.
BENCHMARK(BM_FrameEncode)->Arg(64)->Arg(1024)->Arg(102400);
BENCHMARK(BM_ZlibCompress2Level2)->Arg(64)->Arg(1024)->Arg(102400);
BENCHMARK(BM_LibdeflateCompressLevel2)->Arg(1024)->Arg(102400);
BENCHMARK(BM_FrameDecode)->Arg(64)->Arg(1024)->Arg(102400);
BENCHMARK(BM_ZlibUncompress)->Arg(1024)->Arg(102400);
BENCHMARK(BM_LibdeflateDecompress)->Arg(1024)->Arg(102400);

// ---- primitives ----

void BM_VarIntDecode(benchmark::State& state) {
    PacketWriter w;
    std::mt19937 rng(3);
    // The random shift of 0 to 31 spreads the magnitudes: a shift of 31 leaves 0 or 1, a one-byte
    // VarInt, while unshifted values mostly need five bytes. Without it, nearly all would be long.
    for (int i = 0; i < 4096; ++i) w.write_varint(static_cast<std::int32_t>(rng() >> (rng() % 32)));
    const Bytes bytes = std::move(w).into_bytes();
    for (auto _ : state) {
        PacketReader r(bytes);
        // 64 bits wide, because 4096 values of up to 31 bits can add up to about 43 bits.
        std::int64_t sum = 0;
        while (!r.at_end()) sum += *r.read_varint();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}

void BM_StringDecode(benchmark::State& state) {
    PacketWriter w;
    const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
    for (int i = 0; i < 64; ++i) w.write_string(text);
    const Bytes bytes = std::move(w).into_bytes();
    for (auto _ : state) {
        PacketReader r(bytes);
        // The limit of 32767 is far above the longest argument, 1024, so no read is refused for
        // its length.
        for (int i = 0; i < 64; ++i) benchmark::DoNotOptimize(r.read_string(32767));
    }
    // Counts the text alone, not the length prefixes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 64 * state.range(0));
}

// The bare cost of copying 1024 bytes, to set beside decoding strings of that size.
void BM_MemcpyBaseline(benchmark::State& state) {
    const Bytes src(static_cast<std::size_t>(state.range(0)), 1);
    Bytes dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// ---- connections ----

// One packet written and read back over an in-process pipe (same thread; small packets
// fit the pipe), encrypted as a real connection after login.
void BM_PipeRoundTrip(benchmark::State& state) {
    auto [a, b] = MemoryPipe::create();
    auto left = Connection::create(Stream(std::move(a))).value();
    auto right = Connection::create(Stream(std::move(b))).value();
    // Switched on at both ends before the first packet, since the cipher streams must start at the
    // same byte to stay in step.
    left.enable_encryption(secret);
    right.enable_encryption(secret);
    PacketWriter w;
    // 0x20 fits one VarInt byte, so an argument of 64 makes a packet of 65 bytes.
    w.write_varint(0x20);
    w.write_bytes(packet_like(static_cast<std::size_t>(state.range(0))));
    const Bytes pkt = std::move(w).into_bytes();
    for (auto _ : state) {
        (void)left.write_packet(pkt);
        benchmark::DoNotOptimize(right.read_packet());
    }
    // An item is one packet, both written and read.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The same over loopback TCP with compression at 256.
void BM_TcpRoundTrip(benchmark::State& state) {
    auto listener = velmora::platform::Listener::bind(
                        *velmora::platform::SocketAddress::from_literal("127.0.0.1", 0))
                        .value();
    // Connecting before accept works on one thread, because the system completes the handshake for
    // a listening socket and queues the connection.
    auto client = velmora::platform::Socket::connect(listener.local_address().value(),
                                                     std::chrono::seconds(2))
                      .value();
    auto left = Connection::configure_socket(std::move(client)).value();
    auto right = Connection::configure_socket(listener.accept().value()).value();
    // Both ends must agree, since compression changes the frame layout even for packets below the
    // threshold. Of the two sizes run, only 1024 is actually compressed.
    left.set_compression(256);
    right.set_compression(256);
    left.enable_encryption(secret);
    right.enable_encryption(secret);
    PacketWriter w;
    w.write_varint(0x20);
    w.write_bytes(packet_like(static_cast<std::size_t>(state.range(0))));
    const Bytes pkt = std::move(w).into_bytes();
    for (auto _ : state) {
        (void)left.write_packet(pkt);
        benchmark::DoNotOptimize(right.read_packet());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The sizes stay small because one thread does both sides: a packet too large for the buffers
// would block the write with nobody reading.
BENCHMARK(BM_PipeRoundTrip)->Arg(64)->Arg(1024);
BENCHMARK(BM_TcpRoundTrip)->Arg(64)->Arg(1024);

BENCHMARK(BM_VarIntDecode);
BENCHMARK(BM_StringDecode)->Arg(16)->Arg(1024);
BENCHMARK(BM_MemcpyBaseline)->Arg(1024);

}  // namespace
