// AES-128/CFB8 on the processor's AES instructions, for the cipher of every connection:
// a serial encryption loop that keeps the register in a vector register, and a decryption
// that runs eight register states through the rounds together. Callers check
// cpu_has_aes_instructions first; the code is compiled for those instructions only here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::protocol::detail {

// The eleven round keys of AES-128, as the instructions take them.
struct alignas(16) AesNiKey {
    std::uint8_t round_keys[11 * 16];
};

// The processor has the AES instructions and the SSE4.1 ones the loops use.
[[nodiscard]] bool cpu_has_aes_instructions();

void aes_ni_expand_key(const std::uint8_t key[16], AesNiKey& out);
// Transform `n` bytes in place and advance the 16-byte shift register over them.
void aes_ni_cfb8_encrypt(const AesNiKey& key, std::uint8_t reg[16], std::uint8_t* bytes,
                         std::size_t n);
void aes_ni_cfb8_decrypt(const AesNiKey& key, std::uint8_t reg[16], std::uint8_t* bytes,
                         std::size_t n);

}  // namespace velmora::protocol::detail
