// The server side of the login key exchange: an RSA key pair made once per proxy, its public
// key as DER for the encryption request, and PKCS#1 v1.5 decryption of the client's answer.
// The primes are drawn by our own fixed procedure; OpenSSL's BIGNUM does the arithmetic.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/protocol/decode_error.hpp"

namespace velmora::protocol {

struct RsaKeyPair {
    std::vector<std::uint8_t> modulus;           // big-endian, no leading zero bytes
    std::vector<std::uint8_t> public_exponent;   // 01 00 01
    std::vector<std::uint8_t> private_exponent;  // big-endian, exactly bits / 8 bytes

    friend bool operator==(const RsaKeyPair&, const RsaKeyPair&) = default;
};

// Makes a key pair of `bits` bits (a positive multiple of 64; the proxy uses 1024) with
// public exponent 65537. Fails with "RSA key generation failed".
[[nodiscard]] std::expected<RsaKeyPair, core::Error> generate_rsa_key_pair(unsigned bits);

// The X.509 SubjectPublicKeyInfo (rsaEncryption) of the pair's public key, in DER.
[[nodiscard]] std::vector<std::uint8_t> encode_rsa_public_key_der(const RsaKeyPair& key);

// RSAES-PKCS1-v1_5 decryption. Every failure reads "Decryption error", and the padding is
// checked without branching on secret bytes.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, DecodeError> rsa_decrypt(
    const RsaKeyPair& key, std::span<const std::uint8_t> ciphertext);

}  // namespace velmora::protocol
