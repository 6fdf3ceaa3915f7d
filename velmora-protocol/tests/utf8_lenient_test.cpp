// Lenient UTF-8 decoding: hand-picked sequences with their expected replacement count, and a
// differential run against the JDK's new String(bytes, UTF_8) over random byte soup.
#include "velmora/protocol/utf8_lenient.hpp"

#include <gtest/gtest.h>

#include <random>

#include "hex_text.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/testing/hex.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/utf8_cases.hpp"

namespace velmora::protocol {
namespace {

using test::from_hex;
using test::to_hex;

constexpr std::string_view fffd = "efbfbd";

struct Case {
    const char* input;     // hex
    std::string expected;  // hex
};

TEST(Utf8Lenient, replaces_each_invalid_sequence_once) {
    const std::string r(fffd);
    const Case cases[] = {
        {"", ""},
        {"41", "41"},
        {"efbbbf41", "efbbbf41"},          // a byte-order mark stays
        {"c3a9f09f9880", "c3a9f09f9880"},  // valid two- and four-byte characters
        {"eda080", r},                     // an encoded surrogate is one mark
        {"edbfbf41", r + "41"},
        {"eda041", r + "41"},  // surrogate lead without its third byte
        {"eda0", r},           // ... and cut by the end
        {"ed9fbf", "ed9fbf"},  // U+D7FF is no surrogate
        {"80", r},
        {"8080", r + r},        // stray continuation bytes, one each
        {"c041", r + "41"},     // overlong lead
        {"e08080", r + r + r},  // overlong three-byte form
        {"e28241", r + "41"},   // maximal subpart of two bytes
        {"e282", r},            // cut by the end: one mark
        {"f09f98", r},
        {"f09f9841", r + "41"},
        {"f4908080", r + r + r + r},  // above U+10FFFF
        {"f5", r},
        {"ff41fe", r + "41" + r},
        {"414243444546474849c3", "414243444546474849" + r},  // past the eight-byte fast path
    };
    for (const auto& c : cases) {
        const auto bytes = from_hex(c.input);
        EXPECT_EQ(to_hex(decode_utf8_lenient(bytes)), c.expected) << "input " << c.input;
    }
}

TEST(Utf8Lenient, follows_the_shared_table) {
    for (const auto& c : testing::utf8_cases()) {
        std::string expected;
        for (char32_t ch : c.decoded) core::append_utf8(expected, ch);
        EXPECT_EQ(decode_utf8_lenient(testing::from_hex_text(c.hex)), expected) << c.name;
    }
}

TEST(Utf8Lenient, agrees_with_the_jdk_on_random_bytes) {
    if (!testing::have_program("java")) VELMORA_PEER_MISSING() << "no java";
    // Bytes drawn mostly from the ones that matter to UTF-8 structure.
    static constexpr std::uint8_t pool[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                            0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEE,
                                            0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF, 0xBB, 0x00};
    std::mt19937 rng(2112);
    std::vector<std::vector<std::uint8_t>> inputs;
    std::string request;
    for (int n = 0; n < 4000; ++n) {
        std::vector<std::uint8_t> bytes(1 + rng() % 12);
        for (auto& b : bytes)
            b = rng() % 4 == 0 ? static_cast<std::uint8_t>(rng()) : pool[rng() % std::size(pool)];
        request += to_hex(bytes) + "\n";
        inputs.push_back(std::move(bytes));
    }
    const auto result = VELMORA_RUN_JAVA("LoginIdentityPeer", {"utf8"}, request);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto answers = test::lines_of(result.out);
    ASSERT_EQ(answers.size(), inputs.size());
    int mismatches = 0;
    for (std::size_t i = 0; i < inputs.size() && mismatches < 10; ++i) {
        const auto ours = to_hex(decode_utf8_lenient(inputs[i]));
        if (ours != answers[i]) {
            ++mismatches;
            ADD_FAILURE() << "input " << to_hex(inputs[i]) << ": ours " << ours << ", JDK "
                          << answers[i];
        }
    }
}

}  // namespace
}  // namespace velmora::protocol
