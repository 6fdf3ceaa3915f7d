// AES-128/CFB8 over the AES instructions where the processor has them, else over OpenSSL:
// its CFB8 for encryption, and its ECB over staged register states for decryption.
#include "velmora/protocol/connection/aes_cfb8.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <new>

#include "connection/aes_ni_cfb8.hpp"
#include "velmora/core/unreachable.hpp"

namespace velmora::protocol {
namespace {

// Bytes decrypted per OpenSSL call. It sizes the buffers below: 32 bytes need 32 register states,
// 512 bytes in all.
constexpr std::size_t batch = 32;

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

struct AesCfb8::Impl {
    // Picks which members are live: key and reg when true, ctx and the buffers when false.
    bool aes_ni = false;
    detail::AesNiKey key{};
    std::uint8_t reg[16] = {};
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx;
    // Decryption: the register (16 bytes) followed by the ciphertext of the batch, so the
    // state for byte i is window[i .. i+16).
    std::uint8_t window[16 + batch] = {};
    // Neighbouring states overlap by 15 bytes in window; here they lie side by side, so one ECB
    // call encrypts them all.
    std::uint8_t staged[16 * batch] = {};
    std::uint8_t keystream[16 * batch + 16] = {};
};

bool AesCfb8::aes_instructions_available() {
    static const bool available = detail::cpu_has_aes_instructions();
    return available;
}

AesCfb8::AesCfb8(const SharedSecret& secret, Direction direction, Engine engine)
    : impl_(std::make_unique<Impl>()), direction_(direction) {
    // Any engine other than fastest goes to OpenSSL even where the instructions exist.
    if (engine == Engine::fastest && aes_instructions_available()) {
        impl_->aes_ni = true;
        detail::aes_ni_expand_key(secret.data(), impl_->key);
        // The secret serves as both the key and the first shift register.
        std::memcpy(impl_->reg, secret.data(), 16);
        return;
    }
    impl_->ctx.reset(EVP_CIPHER_CTX_new());
    if (!impl_->ctx) throw std::bad_alloc();
    // CFB8 runs the block cipher forwards in both directions, so decryption also initialises for
    // encryption. ECB takes no IV; its register is kept in window instead.
    const bool ok = direction == Direction::Encrypt
                        ? EVP_EncryptInit_ex(impl_->ctx.get(), EVP_aes_128_cfb8(), nullptr,
                                             secret.data(), secret.data()) == 1
                        : EVP_EncryptInit_ex(impl_->ctx.get(), EVP_aes_128_ecb(), nullptr,
                                             secret.data(), nullptr) == 1;
    if (!ok) VELMORA_UNREACHABLE("AES-128 is not available in this OpenSSL");
    EVP_CIPHER_CTX_set_padding(impl_->ctx.get(), 0);
    std::memcpy(impl_->window, secret.data(), 16);
}

AesCfb8::~AesCfb8() = default;
// A moved-from cipher has no Impl, so it must be assigned again before apply or
// uses_aes_instructions is called.
AesCfb8::AesCfb8(AesCfb8&&) noexcept = default;
AesCfb8& AesCfb8::operator=(AesCfb8&&) noexcept = default;

bool AesCfb8::uses_aes_instructions() const {
    return impl_->aes_ni;
}

// Works in place and carries the register across calls, so a stream may be split anywhere, but
// each byte must pass through once and in order.
void AesCfb8::apply(std::span<std::uint8_t> bytes) {
    Impl& s = *impl_;
    if (s.aes_ni) {
        if (direction_ == Direction::Encrypt)
            detail::aes_ni_cfb8_encrypt(s.key, s.reg, bytes.data(), bytes.size());
        else
            detail::aes_ni_cfb8_decrypt(s.key, s.reg, bytes.data(), bytes.size());
        return;
    }
    if (direction_ == Direction::Encrypt) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // OpenSSL takes the length as an int, so longer spans go in pieces of at most 1 << 30
            // bytes.
            const int n = static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1 << 30));
            int out = 0;
            if (EVP_EncryptUpdate(s.ctx.get(), bytes.data() + done, &out, bytes.data() + done, n) !=
                1)
                VELMORA_UNREACHABLE("AES-CFB8 encryption failed");
            done += static_cast<std::size_t>(n);
        }
        return;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t n = std::min(batch, bytes.size() - done);
        std::uint8_t* chunk = bytes.data() + done;
        // The ciphertext is saved first, because chunk is overwritten with plaintext while later
        // states still need it.
        std::memcpy(s.window + 16, chunk, n);
        // For i = 0 this is the register itself; for i = 1 it is window[1..17), the register
        // without its oldest byte and with the first ciphertext byte at the end.
        for (std::size_t i = 0; i < n; ++i) std::memcpy(s.staged + 16 * i, s.window + i, 16);
        int out = 0;
        if (EVP_EncryptUpdate(s.ctx.get(), s.keystream, &out, s.staged, static_cast<int>(16 * n)) !=
            1)
            VELMORA_UNREACHABLE("AES block encryption failed");
        // CFB8 uses just the first byte of each encrypted state, so byte 2 takes keystream[32].
        for (std::size_t i = 0; i < n; ++i) chunk[i] ^= s.keystream[16 * i];
        // The next register is the last 16 bytes of register-plus-ciphertext.
        std::memmove(s.window, s.window + n, 16);
        done += n;
    }
}

}  // namespace velmora::protocol
