// AES-128/CFB8 byte-exact against the JDK's Cipher "AES/CFB8/NoPadding" in both
// directions, for chunkings that cross the 32-byte decryption batches.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "hex_text.hpp"
#include "velmora/protocol/connection/aes_cfb8.hpp"
#include "velmora/testing/process.hpp"

namespace velmora::protocol {
namespace {

using test::Bytes;
using test::hex;
using test::to_hex;

const SharedSecret secret = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                             0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

Bytes payload(std::size_t n) {
    std::mt19937 rng(42);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Chunk sizes that fall inside, on and across the 32-byte batches.
const std::vector<std::size_t> chunks = {1, 15, 16, 17, 31, 32, 33, 64, 65, 1, 1000, 3, 4096, 2};

std::vector<Bytes> split(const Bytes& data) {
    std::vector<Bytes> out;
    std::size_t at = 0;
    for (const auto n : chunks) {
        out.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    return out;
}

std::size_t total() {
    std::size_t n = 0;
    for (const auto c : chunks) n += c;
    return n;
}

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
    if (!testing::have_program("java")) GTEST_SKIP() << "no java";
    const Bytes plain = payload(total());
    AesCfb8 ours(secret, AesCfb8::Direction::Encrypt);
    Bytes mine;
    for (auto part : split(plain)) {
        ours.apply(part);
        mine.insert(mine.end(), part.begin(), part.end());
    }
    EXPECT_EQ(to_hex(mine), java_cipher("encrypt", split(plain)));
}

TEST(AesCfb8, batched_decryption_inverts_the_jdk_encryption) {
    if (!testing::have_program("java")) GTEST_SKIP() << "no java";
    const Bytes plain = payload(total());
    const Bytes cipher = hex(java_cipher("encrypt", split(plain)));
    ASSERT_EQ(cipher.size(), plain.size());
    // Same stream, two different chunkings of the receive side.
    for (const std::size_t step : {std::size_t{1}, std::size_t{45}, cipher.size()}) {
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

}  // namespace
}  // namespace velmora::protocol
