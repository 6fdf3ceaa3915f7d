// The login key pair: generation, DER public keys and decryption, checked against OpenSSL and Java.
#include "velmora/protocol/rsa.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <memory>
#include <sstream>
#include <string>

#include "rsa_prime.hpp"
#include "velmora/testing/hex.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"

namespace velmora::protocol {
using velmora::testing::from_hex;
using velmora::testing::to_hex;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Exercises key generation, public key encoding and decryption, with OpenSSL's big numbers as an
// independent calculator. The fixture makes one 1024-bit pair that its tests share and only read.
// For the decryption tests, block() lays out a padded message, raw_encrypt() turns it into a
// ciphertext with the public half, and rsa_decrypt() must recover or refuse it. A Java process
// supplies ciphertexts from a second implementation. The small owner type here frees the big
// numbers when a test leaves early through an ASSERT.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
// Reads the bytes as one unsigned big-endian number, so leading zeros do not change the value.
// Passing nullptr makes OpenSSL allocate the result, which the returned pointer then owns.
Bn bn(const Bytes& b) {
    return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

class RsaKeyPairTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto made = generate_rsa_key_pair(1024);
        ASSERT_TRUE(made.has_value());
        // The pair outlives each single test object, so it sits behind a static pointer and is
        // released once, after the last test of the suite.
        key_ = new RsaKeyPair(std::move(*made));
    }
    static void TearDownTestSuite() { delete key_; }

    // Textbook RSA with the public key, for building ciphertexts of chosen padding.
    static Bytes raw_encrypt(const Bytes& em) {
        BN_CTX* ctx = BN_CTX_new();
        // Computes c = em^e mod n. The block must be below n to come back unchanged; a first byte
        // of 0x00 or 0x01 ensures that, since the modulus starts with at least 0x80.
        Bn m = bn(em), e = bn(key_->public_exponent), n = bn(key_->modulus), c(BN_new());
        EXPECT_EQ(BN_mod_exp(c.get(), m.get(), e.get(), n.get(), ctx), 1);
        BN_CTX_free(ctx);
        Bytes out(key_->modulus.size());
        // Pads on the left with zeros, so a small result still fills all 128 bytes and is not
        // refused for its length.
        BN_bn2binpad(c.get(), out.data(), static_cast<int>(out.size()));
        return out;
    }
    static Bytes block(std::uint8_t type, std::size_t padding, const Bytes& message) {
        // The layout is 00, type, padding, 00, message. With 8 padding bytes and a 117-byte
        // message that is 2 + 8 + 1 + 117 = 128, and the resize below changes nothing. A shorter
        // block gets 0x5A bytes after its message.
        Bytes em{0x00, type};
        em.insert(em.end(), padding, 0xA5);
        em.push_back(0x00);
        em.insert(em.end(), message.begin(), message.end());
        em.resize(key_->modulus.size(), 0x5A);  // only used where the length already fits
        return em;
    }

    static RsaKeyPair* key_;
};
RsaKeyPair* RsaKeyPairTest::key_ = nullptr;

TEST_F(RsaKeyPairTest, a_1024_bit_pair_has_a_full_modulus_and_an_exponent_that_inverts_e) {
    ASSERT_EQ(key_->modulus.size(), 128u);
    EXPECT_NE(key_->modulus[0] & 0x80, 0);
    EXPECT_EQ(key_->public_exponent, (Bytes{0x01, 0x00, 0x01}));
    EXPECT_EQ(key_->private_exponent.size(), 128u);

    // m^(e·d) = m for random m shows d inverts e modulo the group order.
    BN_CTX* ctx = BN_CTX_new();
    Bn n = bn(key_->modulus), e = bn(key_->public_exponent), d = bn(key_->private_exponent);
    for (int i = 0; i < 4; ++i) {
        Bn m(BN_new()), c(BN_new()), back(BN_new());
        // Draws m from 0 up to n - 1; a larger value would come back reduced modulo n and not
        // compare equal.
        ASSERT_EQ(BN_rand_range(m.get(), n.get()), 1);
        ASSERT_EQ(BN_mod_exp(c.get(), m.get(), e.get(), n.get(), ctx), 1);
        ASSERT_EQ(BN_mod_exp(back.get(), c.get(), d.get(), n.get(), ctx), 1);
        EXPECT_EQ(BN_cmp(m.get(), back.get()), 0);
    }
    BN_CTX_free(ctx);
}

TEST(RsaPrime, primes_have_every_bit_of_their_width_and_are_not_one_modulo_65537) {
    for (unsigned words : {2u, 4u, 16u}) {
        auto prime = random_prime(words);
        ASSERT_TRUE(prime.has_value());
        ASSERT_EQ(prime->size(), words * 4);
        // With the top two bits set, each prime is at least 3/4 of its range, so a product of two
        // is at least 9/16 of the full range and keeps its highest bit.
        EXPECT_EQ((*prime)[0] & 0xC0, 0xC0);
        Bn p = bn(*prime);
        BN_CTX* ctx = BN_CTX_new();
        EXPECT_EQ(BN_check_prime(p.get(), ctx, nullptr), 1) << to_hex(*prime);
        BN_CTX_free(ctx);
        // A remainder of 1 would mean that 65537 divides p - 1, and then the public exponent would
        // have no inverse.
        EXPECT_NE(BN_mod_word(p.get(), 65537), 1u);
    }
}

TEST(RsaKeyGeneration, refuses_a_size_that_is_not_a_positive_multiple_of_64) {
    // Zero is a multiple of 64 but not positive, 1000 leaves a remainder of 40, and 63 is below
    // the first valid size.
    for (unsigned bits : {0u, 1000u, 63u}) {
        auto made = generate_rsa_key_pair(bits);
        ASSERT_FALSE(made.has_value()) << bits;
        EXPECT_EQ(made.error().message, "RSA key generation failed");
    }
}

TEST(RsaPublicKeyDer, small_values_give_the_exact_der_bytes) {
    // The high bit of n asks for a 0x00 in front; e keeps its three bytes.
    RsaKeyPair key{{0x00, 0xC1, 0x05}, {0x01, 0x00, 0x01}, {}};
    EXPECT_EQ(to_hex(encode_rsa_public_key_der(key)),
              "301e300d06092a864886f70d0101010500030d00300a020300c1050203010001");
    // Lengths of 256 and more take two length bytes.
    RsaKeyPair wide{Bytes(300, 0x7F), {0x03}, {}};
    // The first 32 bytes cover the headers up to the modulus length, 012c for 300. No 0x00 is
    // added, because 0x7F leaves the high bit clear.
    EXPECT_EQ(to_hex(encode_rsa_public_key_der(wide)).substr(0, 64),
              "3082014b300d06092a864886f70d01010105000382013800308201330282012c");
}

TEST_F(RsaKeyPairTest, der_public_key_reads_back_through_openssl_with_the_same_numbers) {
    Bytes der = encode_rsa_public_key_der(*key_);
    EXPECT_EQ(to_hex(Bytes(der.begin(), der.begin() + 3)), "30819f");
    EXPECT_NE(to_hex(der).find("06092a864886f70d010101"), std::string::npos);
    // The length 0x81 is 129: the 128 modulus bytes plus the 0x00 that keeps the integer positive.
    EXPECT_NE(to_hex(der).find("0281810"
                               "0" +
                               to_hex(key_->modulus)),
              std::string::npos);

    const unsigned char* p = der.data();
    EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(pkey, nullptr);
    // d2i_PUBKEY moves p past what it parsed, so this shows that no bytes trail the structure.
    EXPECT_EQ(p, der.data() + der.size());
    // Both must start as null: OpenSSL then allocates the numbers, and this test has to free them.
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n), 1);
    ASSERT_EQ(EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e), 1);
    EXPECT_EQ(BN_cmp(n, bn(key_->modulus).get()), 0);
    EXPECT_EQ(BN_get_word(e), 65537u);
    BN_free(n);
    BN_free(e);
    EVP_PKEY_free(pkey);
}

TEST_F(RsaKeyPairTest, decrypts_what_the_java_client_encrypts_with_our_der_key) {
    if (!testing::have_program("java")) VELMORA_PEER_MISSING() << "no java";
    // The last message has the greatest length a 128-byte block allows: 128 minus 8 padding bytes
    // and 3 fixed ones is 117.
    std::vector<Bytes> messages{Bytes(16, 0), Bytes{0xDE, 0xAD, 0xBE, 0xEF}, Bytes{},
                                Bytes(117, 0xFF)};
    for (std::size_t i = 0; i < 16; ++i) messages[0][i] = static_cast<std::uint8_t>(i * 17 + 3);
    std::string input;
    for (const auto& m : messages) input += to_hex(m) + "\n";

    auto run = VELMORA_RUN_JAVA("RsaPeer", {to_hex(encode_rsa_public_key_der(*key_))}, input);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    // The peer's first line describes the key as Java parsed it; the lines after it are
    // ciphertexts in the order of the messages.
    std::getline(lines, line);
    EXPECT_EQ(line, "bits 1024 e 65537");
    for (const auto& m : messages) {
        ASSERT_TRUE(std::getline(lines, line));
        auto plain = rsa_decrypt(*key_, from_hex(line));
        ASSERT_TRUE(plain.has_value()) << plain.error().message;
        EXPECT_EQ(*plain, m);
    }
}

TEST_F(RsaKeyPairTest, rejects_bad_ciphertexts_with_one_message) {
    Bytes n = key_->modulus;
    Bytes above = n;  // n + 1
    // Adds one from the last byte backwards and goes on only while a byte wraps to 0, so an ending
    // of 12 ff becomes 13 00.
    for (auto it = above.rbegin(); it != above.rend() && ++*it == 0; ++it) {
    }
    // Every case must give the same text, so a caller cannot tell from it whether length, range or
    // padding was at fault. Seven padding bytes with a 118-byte message still fill the block
    // exactly, which leaves the short padding as the only defect.
    struct Case {
        const char* name;
        Bytes ciphertext;
    } cases[] = {
        {"127 bytes", Bytes(127, 1)},
        {"129 bytes", Bytes(129, 1)},
        {"equal to the modulus", n},
        {"above the modulus", above},
        {"signature block type 01", raw_encrypt(block(0x01, 100, Bytes{1, 2, 3}))},
        {"seven padding bytes", raw_encrypt(block(0x02, 7, Bytes(118, 0x11)))},
        {"no separator", raw_encrypt([] {
             Bytes em(128, 0x77);
             em[0] = 0;
             em[1] = 2;
             return em;
         }())},
        {"leading byte not zero", raw_encrypt([&] {
             Bytes em = block(0x02, 20, Bytes{9});
             em[0] = 0x01;
             return em;
         }())},
    };
    for (const auto& c : cases) {
        auto plain = rsa_decrypt(*key_, c.ciphertext);
        ASSERT_FALSE(plain.has_value()) << c.name;
        EXPECT_EQ(plain.error().message, "Decryption error") << c.name;
    }
}

TEST_F(RsaKeyPairTest, accepts_exactly_eight_padding_bytes_and_an_empty_message) {
    Bytes eight = block(0x02, 8, Bytes(117, 0x42));
    auto plain = rsa_decrypt(*key_, raw_encrypt(eight));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, Bytes(117, 0x42));

    // 2 + 125 + 1 fills the block and leaves no message. Success with an empty value must stay
    // distinct from a failure.
    Bytes empty = block(0x02, 125, Bytes{});
    auto none = rsa_decrypt(*key_, raw_encrypt(empty));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace velmora::protocol
