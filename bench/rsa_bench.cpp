// Login key pair costs: generation once per proxy start, decryption twice per login.
// Compare with `openssl speed rsa1024` (which uses CRT, so expect decryption to be slower).
#include <benchmark/benchmark.h>
#include <openssl/bn.h>

#include "velmora/protocol/rsa.hpp"

namespace {

using velmora::protocol::RsaKeyPair;

void BM_generate_rsa_key_pair_1024(benchmark::State& state) {
    for (auto _ : state) {
        auto key = velmora::protocol::generate_rsa_key_pair(1024);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_generate_rsa_key_pair_1024)->Unit(benchmark::kMillisecond)->Iterations(20);

// A PKCS#1 v1.5 block holding a 16-byte secret, encrypted with the raw public operation.
std::vector<std::uint8_t> encrypt_secret(const RsaKeyPair& key) {
    std::vector<std::uint8_t> em(key.modulus.size(), 0x5A);
    em[0] = 0x00;
    em[1] = 0x02;
    em[em.size() - 17] = 0x00;
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* m = BN_bin2bn(em.data(), static_cast<int>(em.size()), nullptr);
    BIGNUM* e = BN_bin2bn(key.public_exponent.data(), 3, nullptr);
    BIGNUM* n = BN_bin2bn(key.modulus.data(), static_cast<int>(key.modulus.size()), nullptr);
    BIGNUM* c = BN_new();
    BN_mod_exp(c, m, e, n, ctx);
    std::vector<std::uint8_t> out(key.modulus.size());
    BN_bn2binpad(c, out.data(), static_cast<int>(out.size()));
    BN_free(m);
    BN_free(e);
    BN_free(n);
    BN_free(c);
    BN_CTX_free(ctx);
    return out;
}

void BM_rsa_decrypt_1024(benchmark::State& state) {
    auto key = velmora::protocol::generate_rsa_key_pair(1024);
    auto ciphertext = encrypt_secret(*key);
    for (auto _ : state) {
        auto plain = velmora::protocol::rsa_decrypt(*key, ciphertext);
        benchmark::DoNotOptimize(plain);
    }
}
BENCHMARK(BM_rsa_decrypt_1024)->Unit(benchmark::kMicrosecond);

}  // namespace
