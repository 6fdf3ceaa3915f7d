// The random sources of the server files, and the secrets made from them.
#include "velmora/server_files/random_source.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "velmora/platform/random.hpp"

namespace velmora::server_files {

namespace {

// The constant is odd, so adding it repeatedly modulo 2^64 visits every 64-bit state once before
// repeating.
constexpr std::uint64_t golden_gamma = 0x9e3779b97f4a7c15ULL;
constexpr std::string_view secret_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The first byte is the lowest: 00 01 followed by six zero bytes gives 256, whatever the byte
// order of the host.
std::uint64_t little_endian(std::span<const std::byte, 8> b) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i)
        v |= std::uint64_t(std::to_integer<unsigned>(b[i])) << (8 * i);
    return v;
}

[[noreturn]] void random_source_failed(std::error_code code) {
    // No error value can travel through a RandomSource, and going on would hand out a
    // predictable secret, so this is the one place the library stops the process.
    std::fprintf(stderr, "velmora: the operating system's random generator failed: %s\n",
                 code.message().c_str());
    std::abort();
}

}  // namespace

OsBytes system_os_bytes() {
    return [](std::span<std::byte> out) { return platform::fill_os_random(out); };
}

OsRandom::OsRandom() : bytes_(system_os_bytes()) {}

// Returns only once the generator has reported success; a failure ends the process.
void OsRandom::fill(std::span<std::byte> out) {
    auto done = bytes_(out);
    if (!done) random_source_failed(done.error());
}

std::uint64_t OsRandom::next_u64() {
    std::array<std::byte, 8> b{};
    fill(b);
    return little_endian(b);
}

// Rejects draws at or above the largest multiple of n it can use, so that each remainder is
// equally likely. For n = 62, max % n is 3 and limit is 4294967292; the top four values are drawn
// again. n must not be zero.
std::uint32_t OsRandom::below(std::uint32_t n) {
    const std::uint32_t max = 0xFFFFFFFFu;
    const std::uint32_t limit = max - (max % n);
    for (;;) {
        std::array<std::byte, 4> b{};
        fill(b);
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v |= std::uint32_t(std::to_integer<unsigned>(b[i])) << (8 * i);
        if (v < limit) return v % n;
    }
}

SplitMix64 SplitMix64::from_os() {
    return from_os(system_os_bytes(), platform::Clock::system());
}

SplitMix64 SplitMix64::from_os(const OsBytes& bytes, platform::Clock& clock) {
    std::array<std::byte, 8> b{};
    auto done = bytes(b);
    if (!done) random_source_failed(done.error());
    std::uint64_t seed = little_endian(b);
    // A zero seed is replaced by the wall clock mixed with the constant; a clock before the epoch
    // counts as 0.
    if (seed == 0) {
        const std::int64_t ms = platform::wall_millis(clock);
        seed = static_cast<std::uint64_t>(ms < 0 ? 0 : ms) ^ golden_gamma;
    }
    return SplitMix64(seed);
}

std::uint64_t SplitMix64::next_u64() {
    // The state moves on before it is mixed, so the first output comes from seed plus
    // golden_gamma. The mixing works on a copy and leaves the state a plain counter.
    state_ += golden_gamma;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Takes one draw and reduces it without rejection, unlike OsRandom::below; n must not be zero.
std::uint32_t SplitMix64::below(std::uint32_t n) {
    return static_cast<std::uint32_t>(next_u64() % n);
}

// The secret is only as unpredictable as rng, so the choice of source rests with the caller.
std::string generate_secret(RandomSource& rng) {
    std::string out;
    out.reserve(secret_length);
    for (std::size_t i = 0; i < secret_length; ++i)
        out.push_back(
            secret_alphabet[rng.below(static_cast<std::uint32_t>(secret_alphabet.size()))]);
    return out;
}

}  // namespace velmora::server_files
