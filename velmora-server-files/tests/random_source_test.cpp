// Secrets and seeds: the alphabet, splitmix64, the OS draws' rejection bound, the clock fallback.
#include "velmora/server_files/random_source.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>
#include "velmora/testing/manual_clock.hpp"

using namespace velmora::server_files;

namespace {

// Ignores the bound, so the caller receives exactly the index the test chose.
class Fixed final : public RandomSource {
  public:
    explicit Fixed(std::uint32_t v) : v_(v) {}
    std::uint64_t next_u64() override { return v_; }
    std::uint32_t below(std::uint32_t) override { return v_; }

  private:
    std::uint32_t v_;
};

// Reports success but delivers only zero bytes, unlike broken, which reports an error.
std::expected<void, std::error_code> zeros(std::span<std::byte> out) {
    for (auto& b : out) b = std::byte{0};
    return {};
}

std::expected<void, std::error_code> broken(std::span<std::byte>) {
    return std::unexpected(std::make_error_code(std::errc::function_not_supported));
}

}  // namespace

TEST(Secrets, secret_is_forty_characters_of_the_alphabet) {
    // Index 0 and index 61 are the two ends of an alphabet of 62 characters, so they show its
    // first and last letter.
    Fixed zero(0), last(61);
    EXPECT_EQ(generate_secret(zero), std::string(40, 'A'));
    EXPECT_EQ(generate_secret(last), std::string(40, '9'));
    OsRandom os;
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const auto s = generate_secret(os);
        ASSERT_EQ(s.size(), 40u);
        for (char c : s) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << s;
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST(Secrets, splitmix64_gives_the_published_sequence) {
    SplitMix64 rng(0);
    EXPECT_EQ(rng.next_u64(), 0xe220a8397b1dcdafULL);
    EXPECT_EQ(rng.next_u64(), 0x6e789e6aa1b965f4ULL);
    EXPECT_EQ(rng.next_u64(), 0x06c45d188009454fULL);
    SplitMix64 one(0);
    OsRandom os;
    // Below 1 only 0 is possible, whatever is drawn.
    EXPECT_EQ(one.below(1), 0u);
    EXPECT_EQ(os.below(1), 0u);
}

namespace {

// Hands out the given 32-bit words, little-endian, one per request of four bytes.
OsBytes words(std::vector<std::uint32_t> values) {
    // Held by a shared pointer so that copies of the callable continue from one common position.
    auto next = std::make_shared<std::size_t>(0);
    return [values = std::move(values),
            next](std::span<std::byte> out) -> std::expected<void, std::error_code> {
        // at() throws when more words are drawn than the case lists, so an unexpected extra draw
        // cannot pass unnoticed.
        const std::uint32_t v = values.at((*next)++);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = std::byte(i < 4 ? (v >> (8 * i)) & 0xFF : 0);
        return {};
    };
}

// 2^32 - 1 - (2^32 - 1) % 62: the first value of the partial range that is drawn again.
constexpr std::uint32_t first_rejected_of_62 = 4294967292u;

}  // namespace

TEST(Secrets, os_draws_reject_exactly_the_top_partial_range) {
    struct Case {
        std::uint32_t n;
        std::vector<std::uint32_t> draws;
        std::uint32_t expected;
    };
    // For 62 the top four values, 4294967292 to 4294967295, are drawn again. The value just below
    // them is kept and gives 61, and 63 gives 63 % 62 = 1. For 2^31 the formula above yields
    // 4294967295 - 2147483647 = 0x80000000, so that draw is dropped and 5 is used.
    const Case cases[] = {
        {62, {first_rejected_of_62, 7}, 7},
        {62, {0xFFFFFFFFu, first_rejected_of_62 - 1}, 61},
        {62, {first_rejected_of_62 + 2, 63}, 1},
        {1u << 31, {0x80000000u, 5}, 5},
        {3, {0xFFFFFFFFu, 4}, 1},  // 2^32 values leave one over for 3: the top one
    };
    for (const auto& c : cases) {
        OsRandom rng(words(c.draws));
        EXPECT_EQ(rng.below(c.n), c.expected) << c.n << " from " << c.draws.front();
    }
}

TEST(Secrets, a_zero_seed_from_the_os_falls_back_to_the_clock) {
    const auto seed_at = [](std::int64_t ms) {
        velmora::testing::ManualClock clock(
            velmora::testing::ManualClock::Mode::hand,
            velmora::platform::Clock::wall_time_point(std::chrono::milliseconds(ms)));
        // The state is read before any draw, so it is the seed itself.
        return SplitMix64::from_os(zeros, clock).state();
    };
    EXPECT_EQ(seed_at(1234), 1234u ^ 0x9e3779b97f4a7c15ULL);
    // A time before 1970 counts as 0, which leaves the constant alone, just as the next line has
    // it.
    EXPECT_EQ(seed_at(-5), 0x9e3779b97f4a7c15ULL);
    EXPECT_EQ(seed_at(0), 0x9e3779b97f4a7c15ULL);
}

TEST(SecretsDeathTest, a_failing_os_generator_stops_instead_of_giving_a_predictable_secret) {
    // This style runs the test binary again for the dying statement instead of only forking, which
    // matters when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            OsRandom rng(broken);
            (void)generate_secret(rng);
        },
        "random generator failed");
    EXPECT_DEATH((void)SplitMix64::from_os(broken, velmora::platform::Clock::system()),
                 "random generator failed");
}
