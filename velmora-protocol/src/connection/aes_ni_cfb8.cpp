// The AES-instruction loops of AES-128/CFB8. Every function that uses the instructions is
// marked for them alone, so the rest of the program still runs on processors without them.
#include "connection/aes_ni_cfb8.hpp"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define VELMORA_AES_NI 1
#define VELMORA_AES_TARGET __attribute__((target("aes,ssse3,sse4.1")))
#endif

namespace velmora::protocol::detail {

#ifdef VELMORA_AES_NI

namespace {

VELMORA_AES_TARGET inline __m128i expand_step(__m128i key, __m128i assist) {
    assist = _mm_shuffle_epi32(assist, 0xFF);
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, assist);
}

struct RoundKeys {
    __m128i k[11];
};

VELMORA_AES_TARGET inline RoundKeys load_keys(const AesNiKey& key) {
    RoundKeys r;
#pragma GCC unroll 11
    for (int i = 0; i < 11; ++i)
        r.k[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(key.round_keys) + i);
    return r;
}

VELMORA_AES_TARGET inline __m128i encrypt_block(const RoundKeys& r, __m128i block) {
    block = _mm_xor_si128(block, r.k[0]);
#pragma GCC unroll 9
    for (int i = 1; i < 10; ++i) block = _mm_aesenc_si128(block, r.k[i]);
    return _mm_aesenclast_si128(block, r.k[10]);
}

}  // namespace

bool cpu_has_aes_instructions() {
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3") &&
           __builtin_cpu_supports("sse4.1");
}

VELMORA_AES_TARGET void aes_ni_expand_key(const std::uint8_t key[16], AesNiKey& out) {
    auto* rk = reinterpret_cast<__m128i*>(out.round_keys);
    __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    rk[0] = k;
    // The round constant must be an immediate, hence one line per round.
    rk[1] = k = expand_step(k, _mm_aeskeygenassist_si128(k, 0x01));
    rk[2] = k = expand_step(k, _mm_aeskeygenassist_si128(k, 0x02));
    rk[3] = k = expand_step(k, _mm_aeskeygenassist_si128(k, 0x04));
    rk[4] = k = expand_step(k, _mm_aeskeygenassist_si128(k, 0x08));
    rk[5] = k = expand_step(k, _mm_aeskeygenassist_si128(k, 0x10));
    rk[6] = k = expand_step(k, _mm_aeskeygenassist_si128(k, 0x20));
    rk[7] = k = expand_step(k, _mm_aeskeygenassist_si128(k, 0x40));
    rk[8] = k = expand_step(k, _mm_aeskeygenassist_si128(k, 0x80));
    rk[9] = k = expand_step(k, _mm_aeskeygenassist_si128(k, 0x1B));
    rk[10] = expand_step(k, _mm_aeskeygenassist_si128(k, 0x36));
}

VELMORA_AES_TARGET void aes_ni_cfb8_encrypt(const AesNiKey& key, std::uint8_t reg[16],
                                            std::uint8_t* bytes, std::size_t n) {
    const RoundKeys r = load_keys(key);
    __m128i state = _mm_loadu_si128(reinterpret_cast<const __m128i*>(reg));
    for (std::size_t i = 0; i < n; ++i) {
        // The output byte is lane 0 of keystream XOR plaintext; the next register is this one
        // shifted down a byte with that output on top, one byte-align away.
        const __m128i out = _mm_xor_si128(encrypt_block(r, state), _mm_cvtsi32_si128(bytes[i]));
        state = _mm_alignr_epi8(out, state, 1);
        bytes[i] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(out));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(reg), state);
}

// The states of bytes `first`..`first`+7 of a group: the 16 bytes before each, taken from the
// 32 bytes of the previous and this group's ciphertext. Returns their keystream bytes in the
// low 8 lanes.
template <int first>
VELMORA_AES_TARGET inline __m128i keystream_of_eight(const RoundKeys& r, __m128i prev,
                                                     __m128i cur) {
    __m128i s[8];
    s[0] = first == 0 ? prev : _mm_alignr_epi8(cur, prev, first);
    s[1] = _mm_alignr_epi8(cur, prev, first + 1);
    s[2] = _mm_alignr_epi8(cur, prev, first + 2);
    s[3] = _mm_alignr_epi8(cur, prev, first + 3);
    s[4] = _mm_alignr_epi8(cur, prev, first + 4);
    s[5] = _mm_alignr_epi8(cur, prev, first + 5);
    s[6] = _mm_alignr_epi8(cur, prev, first + 6);
    s[7] = _mm_alignr_epi8(cur, prev, first + 7);
    // Unrolled whole, so the eight states stay in registers and the rounds interleave.
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) s[k] = _mm_xor_si128(s[k], r.k[0]);
#pragma GCC unroll 9
    for (int round = 1; round < 10; ++round) {
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) s[k] = _mm_aesenc_si128(s[k], r.k[round]);
    }
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) s[k] = _mm_aesenclast_si128(s[k], r.k[10]);
    // Lane 0 of each, gathered in order by interleaving pairs, then pairs of pairs.
    const __m128i a =
        _mm_unpacklo_epi16(_mm_unpacklo_epi8(s[0], s[1]), _mm_unpacklo_epi8(s[2], s[3]));
    const __m128i b =
        _mm_unpacklo_epi16(_mm_unpacklo_epi8(s[4], s[5]), _mm_unpacklo_epi8(s[6], s[7]));
    return _mm_unpacklo_epi32(a, b);
}

VELMORA_AES_TARGET void aes_ni_cfb8_decrypt(const AesNiKey& key, std::uint8_t reg[16],
                                            std::uint8_t* bytes, std::size_t n) {
    const RoundKeys r = load_keys(key);
    // Every state is a window of the ciphertext: of this group and the 16 bytes before it,
    // which stay in a register once the group is overwritten with plaintext.
    __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(reg));
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i low = keystream_of_eight<0>(r, prev, cur);
        const __m128i high = keystream_of_eight<8>(r, prev, cur);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i),
                         _mm_xor_si128(cur, _mm_unpacklo_epi64(low, high)));
        prev = cur;
    }
    for (; i < n; ++i) {
        const std::uint8_t cipher = bytes[i];
        bytes[i] = static_cast<std::uint8_t>(cipher ^ _mm_cvtsi128_si32(encrypt_block(r, prev)));
        prev = _mm_alignr_epi8(_mm_cvtsi32_si128(cipher), prev, 1);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(reg), prev);
}

#else

bool cpu_has_aes_instructions() {
    return false;
}
// Never called without the instructions.
void aes_ni_expand_key(const std::uint8_t*, AesNiKey&) {}
void aes_ni_cfb8_encrypt(const AesNiKey&, std::uint8_t*, std::uint8_t*, std::size_t) {}
void aes_ni_cfb8_decrypt(const AesNiKey&, std::uint8_t*, std::uint8_t*, std::size_t) {}

#endif

}  // namespace velmora::protocol::detail
