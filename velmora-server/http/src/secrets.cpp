// Comparing presented secrets in constant time and making new tokens.
#include "velmora/server/http/secrets.hpp"

#include <array>
#include <cstddef>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "velmora/platform/random.hpp"

namespace velmora::server::http {

// Checks a presented secret by comparing SHA-256 digests of both texts, and turns operating-system
// random bytes into hexadecimal tokens.
SecretDigest secret_digest(std::string_view secret) {
    SecretDigest digest{};
    unsigned int length = 0;
    EVP_Digest(secret.data(), secret.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

bool digests_equal(const SecretDigest& a, const SecretDigest& b) {
    // CRYPTO_memcmp reads every byte wherever the first difference lies, so its timing doesn't
    // tell how much matched.
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Both digests have one size, so texts of different lengths still go through the same comparison.
bool secrets_equal(std::string_view presented, std::string_view expected) {
    return digests_equal(secret_digest(presented), secret_digest(expected));
}

std::expected<std::string, core::Error> new_random_token() {
    std::array<std::byte, 16> bytes{};
    if (auto r = platform::fill_os_random(bytes); !r)
        return std::unexpected(
            core::Error("the random source failed: " + core::system_error_text(r.error())));
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (const auto b : bytes) {
        const auto v = static_cast<unsigned>(b);
        // The high half goes first, so byte 0x0a gives "0a" and 16 bytes fill the 32 reserved
        // characters.
        out += digits[v >> 4];
        out += digits[v & 0xF];
    }
    return out;
}

}  // namespace velmora::server::http
