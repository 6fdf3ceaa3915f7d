// AES-128 in CFB8 mode (8-bit segments), the game's stream cipher, key and initial shift
// register both the 16-byte shared secret. Encryption is inherently serial (each register
// state depends on the previous output byte). Decryption is not: every register state is
// a window of the ciphertext already in hand, so several states go through the block
// cipher together before the XORs. Where the processor has AES instructions both run on
// them directly; elsewhere OpenSSL's cipher does the work.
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
    // `fastest` takes the AES instructions when the processor has them; `openssl` always
    // goes through OpenSSL (the path of processors without them, kept testable).
    enum class Engine : std::uint8_t { fastest, openssl };

    AesCfb8(const SharedSecret& secret, Direction direction, Engine engine = Engine::fastest);
    ~AesCfb8();
    AesCfb8(AesCfb8&&) noexcept;
    AesCfb8& operator=(AesCfb8&&) noexcept;
    AesCfb8(const AesCfb8&) = delete;
    AesCfb8& operator=(const AesCfb8&) = delete;

    // Transforms the bytes in place and advances the register over them.
    void apply(std::span<std::uint8_t> bytes);

    [[nodiscard]] Direction direction() const { return direction_; }
    // Whether this cipher runs on the processor's AES instructions.
    [[nodiscard]] bool uses_aes_instructions() const;
    // Whether the processor has them.
    [[nodiscard]] static bool aes_instructions_available();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Direction direction_;
};

}  // namespace velmora::protocol
