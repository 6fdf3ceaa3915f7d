// SHA-256 and Ed25519 through OpenSSL 3's EVP interface.
#include "release_crypto.hpp"

#include <new>

#include <openssl/evp.h>

namespace velmora::server::update {

// `Sha256` owns one OpenSSL digest context: the constructor starts the hash, `update` may run many
// times, and `hex_digest` ends it, so nothing may be added afterwards. `ed25519_verifies` shares
// no state with it and answers false for a setup failure as well as for a wrong signature.
struct Sha256::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    // Should this throw, `context_` is already built and its destructor frees the context;
    // `EVP_MD_CTX_free` accepts null.
    if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

// Defined here because `unique_ptr` needs the complete `Context` to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::byte> bytes) {
    EVP_DigestUpdate(context_->md, bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_->md, digest, &size);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

bool ed25519_verifies(std::span<const std::uint8_t, 32> key,
                      std::span<const std::uint8_t> signature, std::span<const std::byte> message) {
    if (signature.size() != 64) return false;
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    if (pkey == nullptr) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = false;
    // No digest is named because Ed25519 does its own hashing, which is also why the message goes
    // in whole with one call.
    if (ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1)
        ok = EVP_DigestVerify(ctx, signature.data(), signature.size(),
                              reinterpret_cast<const unsigned char*>(message.data()),
                              message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

}  // namespace velmora::server::update
