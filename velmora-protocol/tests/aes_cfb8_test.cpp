// AES-128/CFB8 byte-exact against the JDK's Cipher "AES/CFB8/NoPadding" in both
// directions, for chunkings that cross the decryption batches; and both engines, the AES
// instructions and the OpenSSL one, against OpenSSL's own CFB8 over random keys.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <sstream>

#include "hex_text.hpp"
#include "velmora/protocol/connection/aes_cfb8.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"

namespace velmora::protocol {
namespace {

using test::Bytes;
using test::hex;
using test::to_hex;

// Runs a repeatable pseudo-random payload through AesCfb8 and compares the result with a Java
// process and with OpenSSL's EVP interface. CFB8 feeds each ciphertext byte into the state for the
// next, so one object must see its stream in order; the tests cut that stream at varied points to
// show that the cuts leave no trace in the output. apply works in place, so the tests hand it
// copies and keep the original for comparison. The Java comparisons need a java program on the
// machine.
const SharedSecret secret = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                             0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

// The fixed seed gives the same bytes on every call, so a failure can be repeated.
Bytes payload(std::size_t n) {
    std::mt19937 rng(42);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Chunk sizes that fall inside, on and across the 32-byte batches.
const std::vector<std::size_t> chunks = {1, 15, 16, 17, 31, 32, 33, 64, 65, 1, 1000, 3, 4096, 2};

// Needs at least total() bytes, since the chunk sizes are added up without a look at the end of
// data; a longer input would lose its tail.
std::vector<Bytes> split(const Bytes& data) {
    std::vector<Bytes> out;
    std::size_t at = 0;
    for (const auto n : chunks) {
        out.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                         data.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    return out;
}

// Comes to 5376 bytes with the chunks above, exactly what split consumes.
std::size_t total() {
    std::size_t n = 0;
    for (const auto c : chunks) n += c;
    return n;
}

// Sends one hex line per part and joins the reply lines without separators, so the result compares
// directly with the hex of the whole stream. A non-zero exit is recorded as a failure, but the
// output is still returned.
std::string java_cipher(const char* mode, const std::vector<Bytes>& parts) {
    std::string input;
    for (const auto& p : parts) input += to_hex(p) + "\n";
    const auto result = VELMORA_RUN_JAVA("CipherPeer", {mode, to_hex(secret)}, input);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::string joined;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) joined += line;
    return joined;
}

TEST(AesCfb8, encryption_matches_the_jdk_byte_for_byte) {
    if (!testing::have_program("java")) VELMORA_PEER_MISSING() << "no java";
    const Bytes plain = payload(total());
    // One object serves all the parts, because a new one for each part would lose the state left
    // by the bytes before it.
    AesCfb8 ours(secret, AesCfb8::Direction::Encrypt);
    Bytes mine;
    for (auto part : split(plain)) {
        ours.apply(part);
        mine.insert(mine.end(), part.begin(), part.end());
    }
    EXPECT_EQ(to_hex(mine), java_cipher("encrypt", split(plain)));
}

TEST(AesCfb8, batched_decryption_inverts_the_jdk_encryption) {
    if (!testing::have_program("java")) VELMORA_PEER_MISSING() << "no java";
    const Bytes plain = payload(total());
    const Bytes cipher = hex(java_cipher("encrypt", split(plain)));
    ASSERT_EQ(cipher.size(), plain.size());
    // Same stream, two different chunkings of the receive side.
    for (const std::size_t step : {std::size_t{1}, std::size_t{45}, cipher.size()}) {
        // Each step size needs a fresh decryptor, as the state after a pass belongs to the end of
        // the stream. With step 45 the 5376 bytes come as 119 full chunks and a last one of 21.
        AesCfb8 ours(secret, AesCfb8::Direction::Decrypt);
        Bytes out = cipher;
        for (std::size_t at = 0; at < out.size(); at += step)
            ours.apply(std::span(out).subspan(at, std::min(step, out.size() - at)));
        EXPECT_EQ(out, plain) << "step " << step;
    }
    // And the JDK decrypts what we encrypt.
    Bytes mine = plain;
    AesCfb8(secret, AesCfb8::Direction::Encrypt).apply(mine);
    EXPECT_EQ(java_cipher("decrypt", split(mine)), to_hex(plain));
}

// OpenSSL's EVP_aes_128_cfb8 over the whole stream at once.
Bytes openssl_cfb8(const SharedSecret& key, Bytes data, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The key doubles as the initialisation vector.
    EXPECT_EQ(EVP_CipherInit_ex(ctx, EVP_aes_128_cfb8(), nullptr, key.data(), key.data(),
                                encrypt ? 1 : 0),
              1);
    int out = 0;
    // Input and output share one buffer. CFB8 gives one byte out for each byte in and has no
    // padding, so no final call is needed.
    EXPECT_EQ(EVP_CipherUpdate(ctx, data.data(), &out, data.data(), static_cast<int>(data.size())),
              1);
    EVP_CIPHER_CTX_free(ctx);
    return data;
}

TEST(AesCfb8, both_engines_give_openssls_bytes_in_any_chunking) {
    std::vector<AesCfb8::Engine> engines = {AesCfb8::Engine::openssl};
    // The fast engine joins only where the instructions exist, because the loop below expects it
    // to report using them.
    if (AesCfb8::aes_instructions_available()) engines.push_back(AesCfb8::Engine::fastest);
    EXPECT_FALSE(AesCfb8(secret, AesCfb8::Direction::Encrypt, AesCfb8::Engine::openssl)
                     .uses_aes_instructions());
    EXPECT_EQ(AesCfb8(secret, AesCfb8::Direction::Decrypt).uses_aes_instructions(),
              AesCfb8::aes_instructions_available());
    std::mt19937 rng(7);
    const Bytes plain = payload(total());
    for (int round = 0; round < 8; ++round) {
        SharedSecret key;
        for (auto& b : key) b = static_cast<std::uint8_t>(rng());
        const Bytes cipher = openssl_cfb8(key, plain, true);
        // Proves the reference can undo itself before either engine is measured against it.
        ASSERT_EQ(openssl_cfb8(key, cipher, false), plain);
        for (const auto engine : engines) {
            const bool fast = engine == AesCfb8::Engine::fastest;
            AesCfb8 enc(key, AesCfb8::Direction::Encrypt, engine);
            AesCfb8 dec(key, AesCfb8::Direction::Decrypt, engine);
            EXPECT_EQ(enc.uses_aes_instructions(), fast);
            Bytes encrypted, decrypted;
            // Chunks of every size around the groups of the decryption, and empty ones.
            for (std::size_t at = 0, step = static_cast<std::size_t>(round); at < plain.size();
                 step = (step + 5) % 41) {
                // Adding 5 modulo 41 visits every size from 0 to 40 before repeating; round 0 goes
                // 0, 5, 10 and so on to 40, then 4, 9. A size of 0 leaves the position unchanged,
                // but the next size is 5, so the loop still moves on.
                const std::size_t n = std::min(step, plain.size() - at);
                Bytes part(plain.begin() + static_cast<std::ptrdiff_t>(at),
                           plain.begin() + static_cast<std::ptrdiff_t>(at + n));
                enc.apply(part);
                encrypted.insert(encrypted.end(), part.begin(), part.end());
                // Takes OpenSSL's ciphertext rather than the engine's own, so an encryption
                // mismatch cannot spill into the decryption check.
                Bytes back(cipher.begin() + static_cast<std::ptrdiff_t>(at),
                           cipher.begin() + static_cast<std::ptrdiff_t>(at + n));
                dec.apply(back);
                decrypted.insert(decrypted.end(), back.begin(), back.end());
                at += n;
            }
            EXPECT_EQ(encrypted, cipher)
                << "engine " << fast << " key " << to_hex(Bytes(key.begin(), key.end()));
            EXPECT_EQ(decrypted, plain) << "engine " << fast;
        }
    }
}

}  // namespace
}  // namespace velmora::protocol
