// Whole numbers typed as words: one optional sign, digits only, the type's range.
#include "velmora/core/decimal_word.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace velmora::core {
namespace {

// Each word is parsed as both an unsigned 16-bit and a signed 64-bit type, so a row shows whether
// a refusal comes from the syntax or only from the range.
TEST(DecimalWord, OneSignThenDigitsWithinTheRange) {
    struct Case {
        std::string_view word;
        std::optional<std::uint16_t> u16;
        std::optional<std::int64_t> i64;
    };
    // 65536 and 99999 have as many digits as the largest 16-bit value yet exceed it, so counting
    // digits would not do. The last row is one above the largest int64_t.
    const Case cases[] = {
        {"200", 200, 200},
        {"+200", 200, 200},
        {"0", 0, 0},
        {"65535", 65535, 65535},
        {"65536", std::nullopt, 65536},
        {"99999", std::nullopt, 99999},
        {"-5", std::nullopt, -5},
        {"+-5", std::nullopt, std::nullopt},
        {"-+5", std::nullopt, std::nullopt},
        {"++5", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {" 5", std::nullopt, std::nullopt},
        {"5 ", std::nullopt, std::nullopt},
        {"5x", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"9223372036854775808", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Printing the word identifies the failing row.
        EXPECT_EQ(parse_decimal_word<std::uint16_t>(c.word), c.u16) << c.word;
        EXPECT_EQ(parse_decimal_word<std::int64_t>(c.word), c.i64) << c.word;
    }
}

}  // namespace
}  // namespace velmora::core
