// The prime search behind the login key pair, kept apart so tests can check its primes.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include <openssl/bn.h>

namespace velmora::protocol {

// A probable prime of exactly `words` 32-bit words (top two bits and the low bit set),
// not 1 modulo 65537, as big-endian bytes. Fails only when the random source fails.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::error_code> random_prime(
    unsigned words);

}  // namespace velmora::protocol
