// The two checks a release passes through OpenSSL: SHA-256 fed as bytes arrive, and Ed25519
// signatures over SHA256SUMS.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace velmora::server::update {

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::byte> bytes);
    // The digest as 64 lower-case hexadecimal digits; ends the hash.
    [[nodiscard]] std::string hex_digest();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// Whether `signature` is the Ed25519 signature of `message` by the 32-byte `key`.
[[nodiscard]] bool ed25519_verifies(std::span<const std::uint8_t, 32> key,
                                    std::span<const std::uint8_t> signature,
                                    std::span<const std::byte> message);

}  // namespace velmora::server::update
