// AES-128 in CFB8 mode (8-bit segments), the game's stream cipher, key and initial shift
// register both the 16-byte shared secret. Encryption is inherently serial (each register
// state depends on the previous output byte). Decryption is not: every register state is
// a window of the ciphertext already in hand, so batches of 32 states go through the block
// cipher together (ECB over the staged states) before the XORs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace velmora::protocol {

using SharedSecret = std::array<std::uint8_t, 16>;

class AesCfb8 {
public:
    enum class Direction : std::uint8_t { Encrypt, Decrypt };

    AesCfb8(const SharedSecret& secret, Direction direction);
    ~AesCfb8();
    AesCfb8(AesCfb8&&) noexcept;
    AesCfb8& operator=(AesCfb8&&) noexcept;
    AesCfb8(const AesCfb8&) = delete;
    AesCfb8& operator=(const AesCfb8&) = delete;

    // Transforms the bytes in place and advances the register over them.
    void apply(std::span<std::uint8_t> bytes);

    [[nodiscard]] Direction direction() const { return direction_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Direction direction_;
};

}  // namespace velmora::protocol
