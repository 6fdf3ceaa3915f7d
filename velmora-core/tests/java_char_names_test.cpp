// Character names as Java resolves them, checked against the JDK.
#include "velmora/core/java_char_names.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <cctype>
#include <map>
#include <sstream>
#include <vector>

#include "velmora/testing/hex.hpp"
#include "velmora/testing/process.hpp"

using velmora::core::java_block_name;
using velmora::core::java_code_point_of;
using velmora::core::unicode_character_name;
using velmora::core::unicode_code_point_of_name;

namespace {

using velmora::testing::lines_of;

// Gives both sides of a comparison one text form: upper-case hex without prefix or padding, or
// "none". The JDK comparison below matches the peer's output lines against exactly this text.
std::string show(std::optional<char32_t> cp) {
    return cp ? fmt::format("{:X}", static_cast<std::uint32_t>(*cp)) : "none";
}

}  // namespace

// A name resolves either as a character's own name or as a block name followed by a hex number.
// Case and surrounding white space are ignored, but inner spacing must match exactly.
TEST(JavaCharNames, resolves_names_by_java_rules) {
    struct Case {
        const char* name;
        std::optional<char32_t> expected;
    };
    // The block form is accepted only when the number lies in the block named and is written
    // without leading zeros or a sign: 3400 fails under the plain ideograph block and passes under
    // Extension A.
    const Case cases[] = {
        {"LATIN SMALL LETTER A", 0x61},
        {"latin small letter a", 0x61},
        {"  Latin Small Letter A\t\n", 0x61},
        {"NULL", 0x00},
        {"null", 0x00},
        {"LINE FEED (LF)", 0x0A},
        {"DELETE", 0x7F},
        {"LATIN 1 SUPPLEMENT 84", 0x84},
        {"APPLICATION PROGRAM COMMAND", 0x9F},
        {"HANGUL SYLLABLES AC00", 0xAC00},
        {"hangul syllables ac00", 0xAC00},
        {"HANGUL SYLLABLE GA", std::nullopt},  // the database's name of U+AC00
        {"CJK UNIFIED IDEOGRAPHS 4E00", 0x4E00},
        {"CJK UNIFIED IDEOGRAPHS 04E00", std::nullopt},
        {"CJK UNIFIED IDEOGRAPH-4E00", std::nullopt},
        {"CJK UNIFIED IDEOGRAPHS 3400", std::nullopt},  // that one is Extension A
        {"CJK UNIFIED IDEOGRAPHS EXTENSION A 3400", 0x3400},
        {"CJK UNIFIED IDEOGRAPHS EXTENSION I 2EBF0", 0x2EBF0},
        {"SUPPLEMENTARY PRIVATE USE AREA B 10FFFD", 0x10FFFD},
        {"SUPPLEMENTARY PRIVATE USE AREA B 10FFFE", std::nullopt},
        {"PRIVATE USE AREA 100000000E000", std::nullopt},  // does not fit 32 bits
        {"PRIVATE USE AREA +E000", std::nullopt},
        {"LATIN CAPITAL LETTER A 41", std::nullopt},
        {"SHAKING FACE", 0x1FAE8},  // new in Unicode 15.0
        {"LATIN CAPITAL LETTER OI", 0x01A2},
        {"LATIN CAPITAL LETTER GHA", std::nullopt},  // an alias of U+01A2, not its name
        {"BELL", 0x1F514},                           // BEL is the control, BELL the emoji
        {"LATIN SMALL LETTER  A", std::nullopt},
        {"LATIN SMALL LETTER", std::nullopt},
        {"", std::nullopt},
        {"    ", std::nullopt},
        {"LAT\xC4\xB1N SMALL LETTER A", std::nullopt},  // dotless i upper-cases to I in Java
        {"LATIN SMALL LETTER \xC3\xA9", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(java_code_point_of(c.name)), show(c.expected)) << c.name;
}

// Probes both sides of range ends: 4DBF is the last code point of Extension A and 4DC0 already has
// no name. 110000 lies beyond Unicode and must give nullopt too.
TEST(JavaCharNames, block_names_cover_exactly_their_ranges) {
    EXPECT_EQ(java_block_name(0x33FF), std::nullopt);
    EXPECT_EQ(java_block_name(0x3400), "CJK UNIFIED IDEOGRAPHS EXTENSION A");
    EXPECT_EQ(java_block_name(0x4DBF), "CJK UNIFIED IDEOGRAPHS EXTENSION A");
    EXPECT_EQ(java_block_name(0x4DC0), std::nullopt);
    EXPECT_EQ(java_block_name(0xD7A3), "HANGUL SYLLABLES");
    EXPECT_EQ(java_block_name(0xD7A4), std::nullopt);
    EXPECT_EQ(java_block_name(0xDB80), "HIGH PRIVATE USE SURROGATES");
    EXPECT_EQ(java_block_name(0x10FFFD), "SUPPLEMENTARY PRIVATE USE AREA B");
    EXPECT_EQ(java_block_name(0x10FFFE), std::nullopt);
    EXPECT_EQ(java_block_name(0x110000), std::nullopt);
}

// Code points named by rule rather than by the table give nullopt here, although
// java_code_point_of can still resolve them. The reverse lookup ignores case but needs the full
// name, not a prefix.
TEST(JavaCharNames, database_gives_canonical_names_both_ways) {
    EXPECT_EQ(unicode_character_name(0x41), "LATIN CAPITAL LETTER A");
    EXPECT_EQ(unicode_character_name(0x4E00), std::nullopt);  // a range, named in code
    EXPECT_EQ(unicode_character_name(0x0A), std::nullopt);    // <control>
    EXPECT_EQ(unicode_code_point_of_name("Latin Capital Letter A"), 0x41u);
    EXPECT_EQ(unicode_code_point_of_name("LATIN CAPITAL LETTER"), std::nullopt);
    EXPECT_FALSE(velmora::core::unicode_names_version().empty());
}

// JDK 17 knows Unicode 13, so it refuses the names of characters added since; apart from
// those it must agree with us on every name of the table, on every control name and on block
// forms at the edges of each range, in either case; aliases are refused by both.
TEST(JavaCharNames, agrees_with_the_jdk) {
    // The order of this list matters: the peer's answers are matched to it by position.
    std::vector<std::string> names;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (const auto name = unicode_character_name(cp)) {
            std::string n(*name);
            // Lower-casing only the odd code points covers both cases without doubling the input:
            // U+0041 is sent in lower case, U+0042 as it stands.
            if (cp % 2)
                for (auto& c : n)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            names.push_back(n);
        }
    }
    const char* extras[] = {"NULL", "line feed (lf)", "DELETE", "latin 1 supplement 84",
                            "NEXT LINE (NEL)", "APPLICATION PROGRAM COMMAND", "BEL",
                            // aliases and abbreviations from NameAliases.txt
                            "LATIN CAPITAL LETTER GHA", "BYTE ORDER MARK", "ZWNBSP", "LINE FEED",
                            "NEW LINE", "NBSP", "ESC", "KANNADA LETTER LLLA"};
    names.insert(names.end(), std::begin(extras), std::end(extras));
    for (std::uint32_t first :
         {0x3400u, 0x4E00u, 0xAC00u, 0xD800u, 0xDB80u, 0xDC00u, 0xE000u, 0x17000u, 0x18D00u,
          0x20000u, 0x2A700u, 0x2B740u, 0x2B820u, 0x2CEB0u, 0x30000u, 0xF0000u, 0x100000u}) {
        // The optional is dereferenced unchecked, so every start listed above must lie in a range
        // that java_block_name knows.
        const auto block = std::string(*java_block_name(first));
        // first - 1 lies just outside the range but is paired with this block's name, which tests
        // the lower edge. No result is written down here, since the JDK supplies it.
        for (std::uint32_t cp : {first - 1, first, first + 5})
            names.push_back(fmt::format("{} {:X}", block, cp));
        // A leading zero and lower-case hex digits are spelling variants of the same number, and
        // both sides must treat them alike.
        names.push_back(fmt::format("{} 0{:X}", block, first));
        names.push_back(fmt::format("{} {:x}", block, first));
    }
    std::string input;
    // One name per line, so a name must not contain a newline or the answers would shift.
    for (const auto& n : names) input += n + "\n";
    const auto result = VELMORA_RUN_JAVA("JavaCharNamesPeer", {}, input);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto jdk = lines_of(result.out);
    // Must stop the test on a mismatch, because the loop below indexes both lists together.
    ASSERT_EQ(jdk.size(), names.size());

    // Keyed by code point, so several refused names of one character collapse into a single
    // question for the second run.
    std::map<std::string, std::string> refused_by_jdk;  // code point -> name
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto mine = show(java_code_point_of(names[i]));
        if (mine == jdk[i]) continue;
        // Only a refusal by the JDK is set aside, since its older Unicode data may explain it. Two
        // different code points, or a name that only the JDK resolves, fail at once.
        if (jdk[i] == "none" && mine != "none")
            refused_by_jdk[mine] = names[i];
        else
            ADD_FAILURE() << names[i] << ": ours " << mine << ", JDK " << jdk[i];
    }
    std::string cps;
    for (const auto& [cp, name] : refused_by_jdk) cps += cp + "\n";
    // The second run asks whether the JDK has those code points at all. A refusal is excused only
    // if the character is undefined there.
    const auto defined = VELMORA_RUN_JAVA("JavaCharNamesPeer", {"isdefined"}, cps);
    ASSERT_EQ(defined.exit_code, 0) << defined.err;
    const auto answers = lines_of(defined.out);
    ASSERT_EQ(answers.size(), refused_by_jdk.size());
    // The map iterates in the same sorted order as when the questions were built, so a running
    // index pairs each answer with its code point.
    std::size_t i = 0;
    for (const auto& [cp, name] : refused_by_jdk)
        EXPECT_EQ(answers[i++], "false") << name << " (U+" << cp << ") is known to the JDK";
}
