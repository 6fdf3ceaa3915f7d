// The online-mode login's server hash, as the session check computes it.
#include "velmora/protocol/login_hash.hpp"

#include <openssl/evp.h>
#include <memory>
#include <new>
#include <vector>

#include "velmora/core/utf8.hpp"

namespace velmora::protocol {
namespace {

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The server id as Java's getBytes(ISO_8859_1) gives it: one byte per character, '?' for
// one outside Latin-1. Bytes that are not UTF-8 are first replaced as Java's decoder does.
std::vector<std::uint8_t> latin1_bytes(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size());
    for (const char32_t c : core::decode_utf8(text))
        out.push_back(c < 0x100 ? static_cast<std::uint8_t>(c) : std::uint8_t{'?'});
    return out;
}

}  // namespace

std::string login_server_hash(std::string_view server_id,
                              std::span<const std::uint8_t> shared_secret,
                              std::span<const std::uint8_t> public_key_der) {
    const auto id = latin1_bytes(server_id);
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    unsigned char digest[20];
    unsigned int length = 0;
    // With the default provider these fail only when memory runs out.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), id.data(), id.size()) != 1 ||
        EVP_DigestUpdate(context.get(), shared_secret.data(), shared_secret.size()) != 1 ||
        EVP_DigestUpdate(context.get(), public_key_der.data(), public_key_der.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != sizeof digest)
        throw std::bad_alloc();
    return java_hex_digest(std::span<const std::uint8_t>(digest, sizeof digest));
}

std::string java_hex_digest(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    const bool negative = !bytes.empty() && (bytes[0] & 0x80) != 0;
    std::vector<std::uint8_t> magnitude(bytes.begin(), bytes.end());
    if (negative) {
        // Two's-complement negation: invert, then add one from the last byte up.
        for (auto& b : magnitude) b = static_cast<std::uint8_t>(~b);
        for (auto it = magnitude.rbegin(); it != magnitude.rend(); ++it)
            if (++*it != 0) break;
    }
    std::string text;
    text.reserve(2 * magnitude.size() + 1);
    for (const auto b : magnitude) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    const auto first = text.find_first_not_of('0');
    text.erase(0, first == std::string::npos ? text.size() : first);
    if (text.empty()) return "0";
    if (negative) text.insert(text.begin(), '-');
    return text;
}

}  // namespace velmora::protocol
