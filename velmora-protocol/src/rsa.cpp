// The login key pair. The prime search and the private exponent follow a fixed procedure of
// our own (cheap rejections before 40 Miller-Rabin rounds, d from Euler's phi, no CRT);
// OpenSSL's BIGNUM supplies the modular arithmetic underneath.
#include "velmora/protocol/rsa.hpp"

#include <array>
#include <cstring>

#include <openssl/crypto.h>

#include "bignum.hpp"
#include "rsa_prime.hpp"
#include "velmora/core/try.hpp"
#include "velmora/platform/random.hpp"

namespace velmora::protocol {

namespace {

// Generates an RSA key pair, encodes its public half as DER and decrypts blocks with its private
// half. Key generation draws two random primes of half the modulus size, multiplies them and
// derives the private exponent. Numbers cross function borders as big-endian bytes and become
// BIGNUMs only for arithmetic. Decryption relies on the forms generation produces: a modulus
// without leading zeros and a private exponent padded to full width. Failed draws and bad input
// come back as errors, while running out of memory throws.
constexpr unsigned public_exponent_value = 65537;

// The odd primes from 3 to 251, tried in increasing order.
constexpr std::array<unsigned, 53> small_primes = {
    3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,  61,  67,
    71,  73,  79,  83,  89,  97,  101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151, 157,
    163, 167, 173, 179, 181, 191, 193, 197, 199, 211, 223, 227, 229, 233, 239, 241, 251};

constexpr int miller_rabin_rounds = 40;

// w·4 random bytes with the top two bits and the low bit set.
std::expected<std::vector<std::uint8_t>, std::error_code> draw_odd_full_width(unsigned words) {
    // The word count must be at least 1, as the lines below touch the first and last byte.
    std::vector<std::uint8_t> bytes(std::size_t{words} * 4);
    VELMORA_TRY(platform::fill_os_random(std::as_writable_bytes(std::span(bytes))));
    // With its top two bits set, a factor is at least three quarters of its range. Two of them
    // multiply to at least 9/16 of the full range, so the modulus has its top bit set and exactly
    // the requested length.
    bytes.front() |= 0xC0;
    bytes.back() |= 0x01;
    return bytes;
}

// Needs at least four bytes. For drawn candidates the result is not zero, since the top bits are
// set, so it can be used as a divisor.
std::uint32_t top_word(const std::vector<std::uint8_t>& be) {
    return (std::uint32_t{be[0]} << 24) | (std::uint32_t{be[1]} << 16) |
           (std::uint32_t{be[2]} << 8) | std::uint32_t{be[3]};
}

bn::Bignum from_bytes(std::span<const std::uint8_t> be) {
    BIGNUM* b = BN_bin2bn(be.data(), static_cast<int>(be.size()), nullptr);
    if (b == nullptr) throw std::bad_alloc();
    // The wrapper takes ownership of the new number.
    return bn::Bignum(b);
}

void check(int ok) {
    // BIGNUM calls on valid operands fail only when memory runs out.
    if (ok == 0) throw std::bad_alloc();
}

bool passes_cheap_rejections(const BIGNUM* n) {
    // A remainder of 1 means the exponent divides n - 1. It would then divide phi as well, and no
    // private exponent would exist.
    if (BN_mod_word(n, public_exponent_value) == 1) return false;
    // Dividing by small primes is far cheaper than an exponentiation and removes many composites.
    // A candidate cannot be one of these primes itself, as its top bits make it much larger than
    // 251.
    for (unsigned p : small_primes)
        if (BN_mod_word(n, p) == 0) return false;
    return true;
}

// Miller-Rabin with bases drawn like candidates, their top word reduced modulo the
// candidate's top word. A base outside [2, n-2] is skipped but still uses up its round.
std::expected<bool, std::error_code> passes_miller_rabin(
    const std::vector<std::uint8_t>& cand_bytes, const BIGNUM* n, BN_CTX* ctx) {
    const unsigned words = static_cast<unsigned>(cand_bytes.size() / 4);
    const std::uint32_t cand_top = top_word(cand_bytes);

    bn::Bignum n_minus_1 = bn::make();
    check(BN_copy(n_minus_1.get(), n) != nullptr);
    check(BN_sub_word(n_minus_1.get(), 1));
    int s = 0;
    while (!BN_is_bit_set(n_minus_1.get(), s)) ++s;
    // Splits n - 1 into 2^s times an odd m. For n = 13, n - 1 is 12, so s is 2 and m is 3. As n is
    // odd, s is at least 1.
    bn::Bignum m = bn::make();
    check(BN_rshift(m.get(), n_minus_1.get(), s));

    bn::Mont mont(BN_MONT_CTX_new());
    if (!mont) throw std::bad_alloc();
    // Montgomery arithmetic needs an odd modulus, which the low bit set in each draw provides.
    check(BN_MONT_CTX_set(mont.get(), n, ctx));

    bn::Bignum two = bn::make();
    check(BN_set_word(two.get(), 2));
    bn::Bignum x = bn::make();

    for (int round = 0; round < miller_rabin_rounds; ++round) {
        VELMORA_TRY_ASSIGN(auto drawn, draw_odd_full_width(words));
        // The reduced word is below the candidate's top word, which puts the whole base below n.
        // With a candidate top of D0000000 in hex, a drawn E0000000 becomes 10000000, while
        // C8000000 stays as it is.
        std::uint32_t reduced = top_word(drawn) % cand_top;
        drawn[0] = static_cast<std::uint8_t>(reduced >> 24);
        drawn[1] = static_cast<std::uint8_t>(reduced >> 16);
        drawn[2] = static_cast<std::uint8_t>(reduced >> 8);
        drawn[3] = static_cast<std::uint8_t>(reduced);
        bn::Bignum a = from_bytes(drawn);
        if (BN_cmp(a.get(), two.get()) < 0 || BN_cmp(a.get(), n_minus_1.get()) >= 0) continue;

        check(BN_mod_exp_mont(x.get(), a.get(), m.get(), n, ctx, mont.get()));
        // A first power of 1 or n - 1 is what a prime may show, so this base gives no evidence
        // against n.
        if (BN_is_one(x.get()) || BN_cmp(x.get(), n_minus_1.get()) == 0) continue;
        bool reached_minus_one = false;
        // Squares at most s - 1 times, looking for n - 1. For n = 13 and base 2, x starts as 2^3 =
        // 8, and one squaring gives 64 mod 13 = 12, so the round passes.
        for (int i = 1; i < s; ++i) {
            check(BN_mod_mul(x.get(), x.get(), x.get(), n, ctx));
            if (BN_cmp(x.get(), n_minus_1.get()) == 0) {
                reached_minus_one = true;
                break;
            }
            // Arriving at 1 without passing n - 1 means 1 has another square root modulo n, which
            // is impossible for a prime.
            if (BN_is_one(x.get())) return false;
        }
        if (!reached_minus_one) return false;
    }
    return true;
}

// Gives the shortest form without leading zeros, so the length depends on the value.
std::vector<std::uint8_t> to_bytes(const BIGNUM* b) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(BN_num_bytes(b)));
    BN_bn2bin(b, out.data());
    return out;
}

// Keeps leading zeros so that byte positions stay fixed. The number must fit in the given length,
// or check throws.
std::vector<std::uint8_t> to_bytes_padded(const BIGNUM* b, std::size_t length) {
    std::vector<std::uint8_t> out(length);
    check(BN_bn2binpad(b, out.data(), static_cast<int>(length)) >= 0);
    return out;
}

// DER pieces: a definite length in the fewest bytes, and tag-length-value.
void append_length(std::vector<std::uint8_t>& out, std::size_t length) {
    // Lengths up to 127 are a single byte. Longer ones start with 80 hex plus the number of length
    // bytes, so 300 becomes 82 01 2C.
    if (length < 128) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    std::uint8_t digits[sizeof(std::size_t)];
    int count = 0;
    // Digits are collected lowest first, then written out in reverse to be big-endian.
    for (std::size_t v = length; v != 0; v >>= 8) digits[count++] = static_cast<std::uint8_t>(v);
    out.push_back(static_cast<std::uint8_t>(0x80 | count));
    while (count > 0) out.push_back(digits[--count]);
}

std::vector<std::uint8_t> tlv(std::uint8_t tag, std::span<const std::uint8_t> content) {
    std::vector<std::uint8_t> out;
    // Six bytes cover the tag and a length of up to five bytes. It only saves reallocation, and
    // longer content still works.
    out.reserve(content.size() + 6);
    out.push_back(tag);
    append_length(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// DER integers are signed and as short as possible, so leading zeros go and one is put back when
// the top bit would read as a minus sign. 65537 becomes 02 03 01 00 01, and a modulus with its top
// bit set gains a 00. Empty or all-zero input encodes as 0.
std::vector<std::uint8_t> der_integer(std::span<const std::uint8_t> value) {
    std::size_t first = 0;
    while (first < value.size() && value[first] == 0) ++first;
    std::vector<std::uint8_t> content;
    if (first == value.size()) {
        content.push_back(0);
    } else {
        if (value[first] & 0x80) content.push_back(0);
        content.insert(content.end(), value.begin() + static_cast<std::ptrdiff_t>(first),
                       value.end());
    }
    return tlv(0x02, content);
}

// The spans do not own their bytes. Temporaries passed by the callers live until the full
// expression ends, which is long enough.
std::vector<std::uint8_t> concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// All-ones when x is zero, else zero, without a branch.
std::uint32_t ct_is_zero(std::uint32_t x) {
    // For 0, x - 1 wraps to all ones, so the top bit is set and the result is all ones. For 5, the
    // bits of ~5 and 4 do not overlap, giving 0.
    return static_cast<std::uint32_t>(0) - ((~x & (x - 1)) >> 31);
}
std::uint32_t ct_less(std::uint32_t a, std::uint32_t b) {  // all-ones when a < b (both < 2^31)
    // When a is smaller the subtraction wraps and sets the top bit: 3 - 10 gives all ones, 10 - 10
    // gives 0.
    return static_cast<std::uint32_t>(0) - ((a - b) >> 31);
}

}  // namespace

// Draws fresh candidates until one passes, with no limit on attempts; an error comes only from the
// random source. The bytes returned are the exact big-endian draw, words times four long.
std::expected<std::vector<std::uint8_t>, std::error_code> random_prime(unsigned words) {
    bn::Ctx ctx = bn::make_ctx();
    for (;;) {
        VELMORA_TRY_ASSIGN(auto cand_bytes, draw_odd_full_width(words));
        bn::Bignum cand = from_bytes(cand_bytes);
        if (!passes_cheap_rejections(cand.get())) continue;
        VELMORA_TRY_ASSIGN(const bool prime,
                           passes_miller_rabin(cand_bytes, cand.get(), ctx.get()));
        if (prime) return cand_bytes;
    }
}

std::expected<RsaKeyPair, core::Error> generate_rsa_key_pair(unsigned bits) {
    const core::Error failed("RSA key generation failed");
    if (bits == 0 || bits % 64 != 0) return std::unexpected(failed);
    // A prime has half the bits and a word is 32 bits, hence the 64. A 1024-bit key needs two
    // primes of 16 words, or 512 bits.
    const unsigned words = bits / 64;

    auto p_bytes = random_prime(words);
    if (!p_bytes) return std::unexpected(failed);
    std::vector<std::uint8_t> q_bytes;
    // Equal primes would make the modulus a square, for which (p - 1)(q - 1) is not phi.
    do {
        auto q = random_prime(words);
        if (!q) return std::unexpected(failed);
        q_bytes = std::move(*q);
    } while (q_bytes == *p_bytes);

    bn::Ctx ctx = bn::make_ctx();
    bn::Bignum p = from_bytes(*p_bytes), q = from_bytes(q_bytes);
    bn::Bignum n = bn::make(), phi = bn::make();
    // The modulus must be computed first, because p and q are reduced by one in place for phi.
    check(BN_mul(n.get(), p.get(), q.get(), ctx.get()));
    check(BN_sub_word(p.get(), 1));
    check(BN_sub_word(q.get(), 1));
    check(BN_mul(phi.get(), p.get(), q.get(), ctx.get()));

    // The smallest k with k·phi = 1 (mod e) gives d = ((e - k)·phi + 1) / e exactly.
    const BN_ULONG phi_mod_e = BN_mod_word(phi.get(), public_exponent_value);
    // With small numbers, e = 7 and phi = 40: 40 mod 7 is 5, and 3 * 5 = 15 leaves 1, so k is 3.
    // Then d = (4 * 40 + 1) / 7 = 23, and 7 * 23 = 161 is indeed 1 modulo 40.
    unsigned k = 0;
    for (unsigned candidate = 1; candidate < public_exponent_value; ++candidate) {
        if ((static_cast<std::uint64_t>(candidate) * phi_mod_e) % public_exponent_value == 1) {
            k = candidate;
            break;
        }
    }
    // Zero doubles as not found, since the search starts at 1. It would take a phi divisible by
    // the exponent, which the first test in passes_cheap_rejections rules out for both primes.
    if (k == 0) return std::unexpected(failed);
    bn::Bignum d = bn::make();
    check(BN_copy(d.get(), phi.get()) != nullptr);
    check(BN_mul_word(d.get(), public_exponent_value - k));
    check(BN_add_word(d.get(), 1));
    // Divides d in place and returns the remainder, which must be 0 for the formula to hold.
    if (BN_div_word(d.get(), public_exponent_value) != 0) return std::unexpected(failed);

    RsaKeyPair pair;
    pair.modulus = to_bytes(n.get());
    // These bytes are 65537 in big-endian form and must change along with public_exponent_value.
    pair.public_exponent = {0x01, 0x00, 0x01};
    // The fixed width makes rsa_decrypt run the same number of steps for keys of the same size,
    // even if d has leading zeros.
    pair.private_exponent = to_bytes_padded(d.get(), bits / 8);
    return pair;
}

// Builds the structure from the inside out, since each enclosing length depends on finished
// content. Modulus and exponent form one sequence, which is wrapped in a bit string and placed
// after the algorithm identifier.
std::vector<std::uint8_t> encode_rsa_public_key_der(const RsaKeyPair& key) {
    static constexpr std::uint8_t rsa_encryption_oid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                          0x0D, 0x01, 0x01, 0x01};
    static constexpr std::uint8_t der_null[] = {0x05, 0x00};
    auto rsa_public_key =
        tlv(0x30, concat({der_integer(key.modulus), der_integer(key.public_exponent)}));
    auto algorithm = tlv(0x30, concat({tlv(0x06, rsa_encryption_oid), der_null}));
    // The leading zero byte of a bit string says that no bits of its last byte are unused.
    std::vector<std::uint8_t> bit_string_content{0x00};
    bit_string_content.insert(bit_string_content.end(), rsa_public_key.begin(),
                              rsa_public_key.end());
    return tlv(0x30, concat({algorithm, tlv(0x03, bit_string_content)}));
}

std::expected<std::vector<std::uint8_t>, DecodeError> rsa_decrypt(
    const RsaKeyPair& key, std::span<const std::uint8_t> ciphertext) {
    // Size, range and padding failures share this one message, so the caller cannot tell which
    // test failed.
    const auto failure = [] { return std::unexpected(DecodeError::from_str("Decryption error")); };
    const std::size_t length = key.modulus.size();
    // Eleven bytes is the least the padding takes: two header bytes, eight of padding and the
    // separator. Both numbers are big-endian and equally long, so memcmp compares them by value,
    // and a ciphertext must be below the modulus.
    if (length < 11 || ciphertext.size() != length ||
        std::memcmp(ciphertext.data(), key.modulus.data(), length) >= 0)
        return failure();

    bn::Ctx ctx = bn::make_ctx();
    bn::Bignum n = from_bytes(key.modulus);
    bn::Bignum c = from_bytes(ciphertext);
    bn::Mont mont(BN_MONT_CTX_new());
    if (!mont) throw std::bad_alloc();
    check(BN_MONT_CTX_set(mont.get(), n.get(), ctx.get()));

    // Square and multiply for every bit of d's full width; the product replaces the running
    // value through a constant-time swap, so the work does not depend on the bits.
    const int nwords = (BN_num_bits(n.get()) + BN_BITS2 - 1) / BN_BITS2;
    bn::Bignum cm = bn::make(), r = bn::make(), t = bn::make();
    for (BIGNUM* b : {cm.get(), r.get(), t.get()}) BN_set_flags(b, BN_FLG_CONSTTIME);
    check(BN_to_montgomery(cm.get(), c.get(), mont.get(), ctx.get()));
    // The running value starts as 1 in Montgomery form, the form the loop's multiplications expect
    // and return.
    check(BN_to_montgomery(r.get(), BN_value_one(), mont.get(), ctx.get()));
    for (BIGNUM* b : {r.get(), t.get()}) {  // room for nwords words, so the swap stays in bounds
        check(BN_set_bit(b, nwords * BN_BITS2 - 1));
        check(BN_clear_bit(b, nwords * BN_BITS2 - 1));
    }
    // Goes from the highest bit down, keeping r equal to c raised to the bits seen so far. For the
    // bits 101, r goes through c, c^2 and c^5.
    for (std::uint8_t byte : key.private_exponent) {
        for (int bit = 7; bit >= 0; --bit) {
            check(BN_mod_mul_montgomery(r.get(), r.get(), r.get(), mont.get(), ctx.get()));
            check(BN_mod_mul_montgomery(t.get(), r.get(), cm.get(), mont.get(), ctx.get()));
            // Both outcomes are computed before this choice. A 1 bit puts the product into r;
            // whatever is left in t is overwritten in the next step.
            BN_consttime_swap(static_cast<BN_ULONG>((byte >> bit) & 1), r.get(), t.get(), nwords);
        }
    }
    bn::Bignum m = bn::make();
    check(BN_from_montgomery(m.get(), r.get(), mont.get(), ctx.get()));
    // The padding restores the leading zero byte that a plain number would lose, and the checks
    // below depend on fixed positions.
    std::vector<std::uint8_t> em = to_bytes_padded(m.get(), length);

    // 00 02, at least eight non-zero padding bytes, a 00 separator; one verdict at the end.
    std::uint32_t bad =
        static_cast<std::uint32_t>(0) - ((std::uint32_t{em[0]} | (std::uint32_t{em[1]} ^ 2u)) != 0);
    std::uint32_t found = 0;
    std::uint32_t separator = 0;
    // Runs to the end even after the separator is found, so the number of steps depends only on
    // the length.
    for (std::size_t i = 2; i < length; ++i) {
        std::uint32_t zero = ct_is_zero(em[i]);
        // All ones only at the first zero byte. Later zeros may belong to the message and must not
        // move the separator.
        std::uint32_t take = zero & ~found;
        separator = (separator & ~take) | (static_cast<std::uint32_t>(i) & take);
        found |= zero;
    }
    bad |= ~found;
    // Padding starts at index 2, so eight bytes of it put the separator at 10 or later. A zero at
    // index 9 leaves only seven and is refused.
    bad |= ct_less(separator, 10);
    if (bad != 0) {
        // The rejected block is wiped before its memory is released.
        OPENSSL_cleanse(em.data(), em.size());
        return failure();
    }
    // The message is what follows the separator, and it is empty when the separator is the last
    // byte.
    return std::vector<std::uint8_t>(em.begin() + separator + 1, em.end());
}

}  // namespace velmora::protocol
