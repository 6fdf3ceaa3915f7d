// Java's float and double texts, checked against the JDK over random bit patterns.
#include "velmora/core/java_number.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "velmora/testing/hex.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"

using velmora::core::java_digit;
using velmora::core::java_double_to_string;
using velmora::core::java_float_to_string;
using velmora::core::java_int_max;
using velmora::core::java_long_max;
using velmora::core::java_parse_int;

namespace {

using velmora::testing::lines_of;

// Significant digits of a Java float text ("1.25E-4" -> "125"), for judging JDK 17's answers.
std::string significant_digits(const std::string& text) {
    std::string digits;
    for (char c : text) {
        // Digits after the E belong to the exponent and say nothing about precision, so the scan
        // ends there.
        if (c == 'E') break;
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    // Leading zeros only place the decimal point: "0.00125" collects "000125" and is cut to "125".
    // A text of zeros, or one without digits such as "NaN", ends up as an empty string.
    const auto first = digits.find_first_not_of('0');
    digits.erase(0, first == std::string::npos ? digits.size() : first);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    return digits;
}

template <class F>
bool reads_back(const std::string& text, F value) {
    F back{};
    const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    // The parse must use up the whole text, so any leftover character counts as a failure. The ==
    // at the end makes NaN fail, and it takes 0.0 and -0.0 as equal.
    return r.ec == std::errc{} && r.ptr == text.data() + text.size() && back == value;
}

// Whether text a lies strictly nearer to value than text b (long double has room to spare for
// the gap between two candidates of the same length).
template <class F>
bool nearer(const std::string& a, const std::string& b, F value) {
    const long double v = value;
    // Strictly less, so a tie makes neither text the nearer one and excuses nothing in
    // compare_with_jdk.
    return std::fabs(std::strtold(a.c_str(), nullptr) - v) <
           std::fabs(std::strtold(b.c_str(), nullptr) - v);
}

}  // namespace

TEST(JavaNumber, float_and_double_texts_match_the_known_examples) {
    struct Case {
        double value;
        const char* text;
    };
    // The smallest double is about 4.94E-324. One digit, 5E-324, would already read back, but the
    // form has a digit after the point in any case, so the closer 4.9 is expected.
    const Case doubles[] = {
        {1.0, "1.0"},
        {100.0, "100.0"},
        {9999999.0, "9999999.0"},
        {1.0e7, "1.0E7"},
        {0.001, "0.001"},
        {0.0001, "1.0E-4"},
        {std::numeric_limits<double>::max(), "1.7976931348623157E308"},
        {std::numeric_limits<double>::denorm_min(), "4.9E-324"},
        {1.0e21, "1.0E21"},
        {1.0e23, "1.0E23"},
        {2.0e-3, "0.002"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {123456.789, "123456.789"},
        {1234567.0, "1234567.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto& c : doubles) EXPECT_EQ(java_double_to_string(c.value), c.text) << c.text;

    struct FloatCase {
        float value;
        const char* text;
    };
    // The float 16777216 needs all eight digits: its neighbours are 16777215 and 16777218, and no
    // seven-digit decimal lies close enough to read back as it. The smallest float, about
    // 1.401E-45, again gets two digits where one would do.
    const FloatCase floats[] = {
        {0.1f, "0.1"},
        {123456.7f, "123456.7"},
        {std::numeric_limits<float>::max(), "3.4028235E38"},
        {16777216.0f, "1.6777216E7"},
        {std::numeric_limits<float>::denorm_min(), "1.4E-45"},
        {1.0f, "1.0"},
        {-0.0f, "-0.0"},
        {1.0e10f, "1.0E10"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
    };
    for (const auto& c : floats) EXPECT_EQ(java_float_to_string(c.value), c.text) << c.text;
}

// The lower bound belongs to the plain form and the upper one does not: 0.001 and 9999999.5 are
// plain, while 0.00099 and 10000000.5 get an exponent.
TEST(JavaNumber, plain_form_ends_at_a_thousandth_and_at_ten_million) {
    EXPECT_EQ(java_double_to_string(0.001), "0.001");
    EXPECT_EQ(java_double_to_string(0.00099), "9.9E-4");
    EXPECT_EQ(java_double_to_string(0.0123), "0.0123");
    EXPECT_EQ(java_double_to_string(9999999.5), "9999999.5");
    EXPECT_EQ(java_double_to_string(10000000.5), "1.00000005E7");
    EXPECT_EQ(java_float_to_string(1.0e-3f), "0.001");
    EXPECT_EQ(java_float_to_string(1.0e-4f), "1.0E-4");
}

// JDK 17 predates the shortest-digit algorithm: it sometimes prints more digits than needed
// (1.0E23 as 9.999999999999999E22), and sometimes, at the same length, a decimal that is not
// the nearest (7.4389755E25 for the float 7.43897559E25). Apart from those two the texts must
// be identical; in those, ours must read back and be the shorter or the nearer.
template <class F, class Bits>
void compare_with_jdk(const char* kind, const std::vector<Bits>& patterns, std::string (*ours)(F)) {
    // Values travel to the peer as the hex of their bits, one on each line, so no decimal
    // conversion can blur what is being compared.
    std::string input;
    for (Bits b : patterns) input += fmt::format("{:x}\n", b);
    const auto result = VELMORA_RUN_JAVA("JavaNumberPeer", {kind}, input);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto jdk = lines_of(result.out);
    // Answers are matched to patterns by index alone, so a missing or extra line has to stop the
    // comparison here.
    ASSERT_EQ(jdk.size(), patterns.size());
    int jdk_differs = 0;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const F value = std::bit_cast<F>(patterns[i]);
        const std::string mine = ours(value);
        // Equal texts need no judging. NaN has to pass here, because reads_back is false for it
        // and the excuses below cannot apply.
        if (mine == jdk[i]) continue;
        const auto my_digits = significant_digits(mine);
        const auto jdk_digits = significant_digits(jdk[i]);
        // One significant digit is still printed as two, as in "1.0", so a JDK text counts as
        // longer only from three digits up. For 1.0E23 ours has 1 digit and the JDK's
        // 9.999999999999999E22 has 16, and 16 > max(1, 2).
        const bool jdk_not_shortest =
            jdk_digits.size() > std::max<std::size_t>(my_digits.size(), 2);
        // At equal length the JDK's text must itself be a correct reading of the value and still
        // lie farther away. For 7.43897559E25, the ending 55 is off by 9 in the next digit and the
        // ending 56 only by 1.
        const bool jdk_not_nearest = jdk_digits.size() == my_digits.size() &&
                                     reads_back(jdk[i], value) && nearer(mine, jdk[i], value);
        // Neither excuse counts unless our own text reads back to the same value. Excused cases
        // are counted and recorded as a test property, so a sudden rise can be noticed.
        if ((jdk_not_shortest || jdk_not_nearest) && reads_back(mine, value)) {
            ++jdk_differs;
            continue;
        }
        ADD_FAILURE() << kind << " " << fmt::format("{:x}", patterns[i]) << ": ours " << mine
                      << ", JDK " << jdk[i];
    }
    ::testing::Test::RecordProperty(std::string(kind) + "_jdk17_differs", jdk_differs);
}

TEST(JavaNumber, float_texts_agree_with_the_jdk_over_random_bit_patterns) {
    // The fixed seed gives the same patterns on each run, so a failure can be repeated.
    std::mt19937 random(20261221);
    std::vector<std::uint32_t> patterns;
    for (int i = 0; i < 20000; ++i) patterns.push_back(random());
    // Shifting by 23 fills the exponent field and leaves the fraction zero. Exponent 0 gives 0.0,
    // 1 to 254 give 2^-126 to 2^127, and 255 is left out because it means infinity. At a power of
    // two the gap to the next float below is half the gap above, or equal at the smallest one,
    // which is where shortest-digit code easily slips.
    for (std::uint32_t e = 0; e < 255; ++e) patterns.push_back(e << 23);  // powers of two
    // Sixteenths from 0.0625 to 124.9375 are exact in a float and all fall in the plain form,
    // which random bit patterns seldom reach.
    for (int i = 1; i < 2000; ++i)
        patterns.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(i) / 16));
    compare_with_jdk<float>("float", patterns, &java_float_to_string);
}

TEST(JavaNumber, double_texts_agree_with_the_jdk_over_random_bit_patterns) {
    std::mt19937_64 random(20261221);
    std::vector<std::uint64_t> patterns;
    for (int i = 0; i < 20000; ++i) patterns.push_back(random());
    // The same layout for doubles: the exponent field starts at bit 52, and 2047 is left out as
    // infinity.
    for (std::uint64_t e = 0; e < 2047; ++e) patterns.push_back(e << 52);  // powers of two
    // These powers of ten cross both ends of the plain form, at 1e-3 and at 1e7.
    for (int i = -30; i <= 30; ++i)
        patterns.push_back(std::bit_cast<std::uint64_t>(std::pow(10.0, i)));
    for (int i = 1; i < 2000; ++i) patterns.push_back(std::bit_cast<std::uint64_t>(i / 64.0));
    compare_with_jdk<double>("double", patterns, &java_double_to_string);
}

// Node prints a double's shortest round-trip decimal (nearest on a tie of length), the S of
// our rule, so it checks the digits also where JDK 17 prints too many. Our text differs from
// S only when S has one digit or the value is a power of two.
TEST(JavaNumber, double_digits_are_the_shortest_that_node_prints) {
    if (!velmora::testing::have_program("node")) VELMORA_PEER_MISSING() << "node is not installed";
    std::mt19937_64 random(1905);
    std::vector<double> values;
    while (values.size() < 20000) {
        const auto bits = random();
        const double d = std::bit_cast<double>(bits);
        // The mask keeps the 52 fraction bits. When they are all zero the value is a power of two,
        // where our text may rightly differ from node's, so it is drawn again; infinities and NaN
        // are dropped too.
        if (std::isfinite(d) && d != 0 && (bits & ((std::uint64_t{1} << 52) - 1)) != 0)
            values.push_back(d);
    }
    values.push_back(1.0e23);
    values.push_back(2.0e-3);
    std::string input;
    for (double d : values) input += fmt::format("{:x}\n", std::bit_cast<std::uint64_t>(d));
    // The script rebuilds each double from its hex through a big-endian buffer, so host byte order
    // plays no part. The filter drops the empty piece after the last newline, which would
    // otherwise add an answer.
    const auto result = velmora::testing::run_process(
        {"node", "-e",
         "const lines = require('fs').readFileSync(0, 'utf8').split('\\n').filter(Boolean);"
         "const b = Buffer.alloc(8); const out = [];"
         "for (const h of lines) { b.writeBigUInt64BE(BigInt('0x' + h)); "
         "out.push(String(b.readDoubleBE())); }"
         "process.stdout.write(out.join('\\n') + '\\n');"},
        input);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto node = lines_of(result.out);
    ASSERT_EQ(node.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Node writes a lower-case e, which significant_digits does not stop at, so the exponent
        // is cut off first: "1.5e+300" leaves "1.5". Without an e, find gives npos and substr
        // keeps the whole text.
        const auto node_digits = significant_digits(node[i].substr(0, node[i].find('e')));
        if (node_digits.size() < 2) continue;
        const auto mine = java_double_to_string(values[i]);
        // Only digits are compared, since the two layouts differ: node prints 100000000 where ours
        // is 1.0E8. A wrong exponent or sign would slip through here and is caught by reading the
        // text back.
        EXPECT_EQ(significant_digits(mine), node_digits) << mine << " vs node " << node[i];
        EXPECT_TRUE(reads_back(mine, values[i])) << mine;
    }
}

TEST(JavaNumber, parse_int_reads_what_integer_parse_int_reads) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> as_int;
        std::optional<std::int64_t> as_long;
    };
    // The smallest long is taken from numeric_limits because 9223372036854775808 does not fit a
    // long long literal before the minus sign is applied.
    const Case cases[] = {
        {"+5", 5, 5},
        {"-0", 0, 0},
        {"007", 7, 7},
        {"\u0663", 3, 3},          // Arabic-Indic three
        {"\uFF11\uFF12", 12, 12},  // full-width digits
        {"2147483647", 2147483647, 2147483647},
        {"-2147483648", -2147483648LL, -2147483648LL},
        {"2147483648", std::nullopt, 2147483648LL},
        {"9223372036854775807", std::nullopt, 9223372036854775807LL},
        {"-9223372036854775808", std::nullopt, std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"99999999999999999999999", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"1_000", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"--1", std::nullopt, std::nullopt},
        {"1a", std::nullopt, std::nullopt},
        {"\xF0\x9D\x9F\x8E", std::nullopt, std::nullopt},  // U+1D7CE, a digit above the BMP
        {"1\xFF", std::nullopt, std::nullopt},             // not UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(java_parse_int(c.text, java_int_max), c.as_int) << c.text;
        EXPECT_EQ(java_parse_int(c.text, java_long_max), c.as_long) << c.text;
    }
    EXPECT_EQ(java_parse_int(u"-42", java_int_max), -42);
    EXPECT_EQ(java_parse_int(u"4\xD835", java_int_max), std::nullopt);
    // The second argument is the largest value allowed, and the smallest is one further from zero:
    // with 4 the range is -5 to 4, just as an int runs from -2147483648 to 2147483647.
    EXPECT_EQ(java_parse_int("5", 4), std::nullopt);
    EXPECT_EQ(java_parse_int("-5", 4), -5);
}

TEST(JavaNumber, parse_int_agrees_with_the_jdk) {
    std::vector<std::string> texts = {
        "0",
        "+0",
        "-0",
        "0000000000000000000000001",
        "2147483647",
        "2147483648",
        "-2147483648",
        "-2147483649",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775808",
        "-9223372036854775809",
        "18446744073709551616",
        "+-1",
        "1+",
        "\u0967\u0968",
        "\u0e55",
        "\uff10x",
        "\u00b2",
        "\u2160",
        "12\u200b",
        "4294967296",
        "-4294967296",
    };
    std::mt19937_64 random(7);
    for (int i = 0; i < 300; ++i) {
        // The random shift of 0 to 63 spreads the sizes: 0 keeps a full 64-bit value and 63 leaves
        // only 0 or -1. Without it nearly all values would be too large for an int.
        const auto v = static_cast<std::int64_t>(random()) >> (random() % 64);
        texts.push_back(std::to_string(v));
    }
    std::string input;
    for (const auto& t : texts) input += t + "\n";
    const auto result = VELMORA_RUN_JAVA("JavaNumberPeer", {"parse"}, input);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto jdk = lines_of(result.out);
    ASSERT_EQ(jdk.size(), texts.size());
    auto show = [](std::optional<std::int64_t> v) { return v ? std::to_string(*v) : "none"; };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The line must be spelled as the peer spells it, int answer first and then long:
        // 2147483648 gives "none 2147483648".
        const auto mine = show(java_parse_int(texts[i], java_int_max)) + " " +
                          show(java_parse_int(texts[i], java_long_max));
        EXPECT_EQ(mine, jdk[i]) << texts[i];
    }
}

TEST(JavaNumber, digit_values_agree_with_the_jdk_over_the_whole_bmp) {
    const auto result = VELMORA_RUN_JAVA("JavaNumberPeer", {"digits"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto jdk = lines_of(result.out);
    ASSERT_EQ(jdk.size(), 0x10000u);
    int mismatches = 0;
    // The counter is wider than 16 bits on purpose: a char16_t is at most 0xFFFF, so this loop
    // would not end.
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        const auto mine = java_digit(c);
        const int expected = std::stoi(jdk[c]);
        // The counter moves only on a mismatch, and the first 19 are reported, so a wholly wrong
        // table does not flood the output.
        if ((mine ? *mine : -1) != expected && ++mismatches < 20)
            ADD_FAILURE() << fmt::format("U+{:04X}: ours {}, JDK {}", static_cast<std::uint32_t>(c),
                                         mine ? *mine : -1, expected);
    }
    EXPECT_EQ(java_digit(0x1D7CE), std::nullopt);  // a mathematical digit above the BMP
}
