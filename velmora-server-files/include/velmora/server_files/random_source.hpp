// The random sources of the server files and the secret generator built on them. OsRandom is
// the operating system's cryptographic generator; SplitMix64 is the cheap seeded generator
// used for level seeds. Secrets always come from OsRandom, and when the operating system
// cannot deliver, the process stops: a predictable secret is worse than none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <system_error>

#include "velmora/platform/clock.hpp"

namespace velmora::server_files {

class RandomSource {
  public:
    virtual ~RandomSource() = default;
    [[nodiscard]] virtual std::uint64_t next_u64() = 0;
    // A value in 0..n-1; n must be at least 1.
    [[nodiscard]] virtual std::uint32_t below(std::uint32_t n) = 0;
};

// Where OsRandom takes its bytes; tests substitute one.
using OsBytes = std::function<std::expected<void, std::error_code>(std::span<std::byte>)>;

[[nodiscard]] OsBytes system_os_bytes();

class OsRandom final : public RandomSource {
  public:
    OsRandom();
    explicit OsRandom(OsBytes bytes) : bytes_(std::move(bytes)) {}

    // Aborts the process when the generator fails.
    [[nodiscard]] std::uint64_t next_u64() override;
    // Uniform, by rejection of the top partial range.
    [[nodiscard]] std::uint32_t below(std::uint32_t n) override;

  private:
    void fill(std::span<std::byte> out);
    OsBytes bytes_;
};

class SplitMix64 final : public RandomSource {
  public:
    explicit SplitMix64(std::uint64_t state) : state_(state) {}

    // Seeded with 8 bytes of the operating system's generator; a zero seed is replaced by the
    // clock's milliseconds XOR the golden-ratio constant.
    [[nodiscard]] static SplitMix64 from_os();
    [[nodiscard]] static SplitMix64 from_os(const OsBytes& bytes, platform::Clock& clock);

    [[nodiscard]] std::uint64_t next_u64() override;
    // next_u64 modulo n, with the small bias the game's generator has.
    [[nodiscard]] std::uint32_t below(std::uint32_t n) override;

    [[nodiscard]] std::uint64_t state() const { return state_; }

  private:
    std::uint64_t state_;
};

inline constexpr std::size_t secret_length = 40;

// 40 characters, each drawn uniformly from A-Z, a-z, 0-9 when rng is OsRandom.
[[nodiscard]] std::string generate_secret(RandomSource& rng);

}  // namespace velmora::server_files
