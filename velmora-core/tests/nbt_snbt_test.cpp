// The SNBT reader: values, numbers, strings and errors as the game reads them.
#include "velmora/core/nbt_snbt.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <random>
#include <string>

#include "velmora/core/java_number.hpp"

using velmora::core::NbtTag;
using velmora::core::parse_snbt;
using velmora::core::snbt_to_nbt;
using velmora::core::SnbtReader;

namespace {

// A typed rendering of a tag for comparisons: every number carries its type (1b, 1s, 1, 1L,
// 1.0f, 1.0d), strings show non-ASCII units as \uXXXX so surrogates stay visible.
std::string dump(const NbtTag& tag) {
    std::string out;
    // The callback appends to out itself; this helper adds just the commas, so an empty container
    // prints nothing between its brackets.
    auto items = [&](const auto& values, auto each) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) out += ',';
            each(values[i]);
        }
    };
    auto string = [&](const velmora::core::JavaString& s) {
        out += '"';
        for (char16_t u : s) {
            if (u == '"' || u == '\\') out += '\\';
            if (u >= 0x20 && u < 0x7F)
                out += static_cast<char>(u);
            else
                out += fmt::format("\\u{:04X}", static_cast<unsigned>(u));
        }
        out += '"';
    };
    switch (tag.type()) {
        case velmora::core::NbtType::Byte:
            out += fmt::format("{}b", *tag.as_byte());
            break;
        case velmora::core::NbtType::Short:
            out += fmt::format("{}s", *tag.as_short());
            break;
        case velmora::core::NbtType::Int:
            out += fmt::format("{}", *tag.as_int());
            break;
        case velmora::core::NbtType::Long:
            out += fmt::format("{}L", *tag.as_long());
            break;
        case velmora::core::NbtType::Float:
            out += velmora::core::java_float_to_string(*tag.as_float()) + "f";
            break;
        case velmora::core::NbtType::Double:
            out += velmora::core::java_double_to_string(*tag.as_double()) + "d";
            break;
        case velmora::core::NbtType::String:
            string(*tag.as_string());
            break;
        case velmora::core::NbtType::ByteArray:
            out += "[B;";
            // Elements carry no suffix because the prefix already names their type. std::to_string
            // takes the int8_t as an int, so it prints a number and not a character.
            items(*tag.as_byte_array(), [&](std::int8_t x) { out += std::to_string(x); });
            out += ']';
            break;
        case velmora::core::NbtType::IntArray:
            out += "[I;";
            items(*tag.as_int_array(), [&](std::int32_t x) { out += std::to_string(x); });
            out += ']';
            break;
        case velmora::core::NbtType::LongArray:
            out += "[L;";
            items(*tag.as_long_array(), [&](std::int64_t x) { out += std::to_string(x); });
            out += ']';
            break;
        case velmora::core::NbtType::List:
            out += '[';
            items(*tag.as_list(), [&](const NbtTag& x) { out += dump(x); });
            out += ']';
            break;
        case velmora::core::NbtType::Compound:
            out += '{';
            // Entries come out in the order the compound holds them, so the expected texts depend
            // on that order: {b:1,a:2,"a b":3} is expected as a, "a b", b.
            items(tag.as_compound()->entries(), [&](const auto& e) {
                string(e.key.str());
                out += ':';
                out += dump(e.value);
            });
            out += '}';
            break;
        case velmora::core::NbtType::End:
            out += "END";
            break;
    }
    return out;
}

std::string outcome(std::string_view text) {
    // Values and errors end up in one string, so a table row can expect either. The error's
    // message already includes its position here, which lets the rows pin that down too.
    const auto result = snbt_to_nbt(text);
    return result ? dump(*result) : result.error().message;
}

struct Case {
    std::string input;
    std::string expected;  // dump of the value, or the error text
};

void check(const std::vector<Case>& cases) {
    // EXPECT_EQ doesn't stop at a mismatch, so one run reports all the failing rows, each with its
    // input.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << "input: " << c.input;
}

}  // namespace

TEST(Snbt, reads_compounds_lists_and_arrays) {
    // One comma may trail an element but can't stand alone. Text after the value is ignored, as in
    // "{a:1} rest". An array element without a suffix takes the array's type, so 128 is out of
    // range in [B;]. A suffixed one may be narrower but not wider, and is widened after its own
    // type is applied: 255ub is the byte -1 and stays -1 as an int, while 0xFFs is the short 255.
    check({
        {"{a:1b,b:'x',c:[1,2,3],d:[I;1,2]}", R"({"a":1b,"b":"x","c":[1,2,3],"d":[I;1,2]})"},
        {"{a:1,}", R"({"a":1})"},
        {"[1,2,]", "[1,2]"},
        {"[]", "[]"},
        {"{}", "{}"},
        {"[,]", "snbt.parser.expected_unquoted_string at 1"},
        {"{,}", "snbt.parser.expected_unquoted_string at 1"},
        {"{'':1}", "snbt.parser.empty_key at 3"},
        {"{a:1,a:2}", R"({"a":2})"},
        {"{b:1,a:2,\"a b\":3}", R"({"a":2,"a b":3,"b":1})"},
        {"{a 1}", "argument.literal.incorrect at 3: :"},
        {"{a:1 b:2}", "argument.literal.incorrect at 6: ,"},  // "1 b" is a byte
        {"[1 2]", "argument.literal.incorrect at 3: ,"},
        {"{a:1", "argument.literal.incorrect at 4: ,"},
        {"[1b,'x',[],{}]", R"([1b,"x",[],{}])"},
        {" { a : [ 1 , 2 ] } ", R"({"a":[1,2]})"},
        {"[B;]", "[B;]"},
        {"[ I ; ]", "[I;]"},
        {"[L;1b,2s,3,4L]", "[L;1,2,3,4]"},
        {"[B]", R"(["B"])"},
        {"[b;1]", "argument.literal.incorrect at 2: ,"},  // only upper-case letters make arrays
        {"[B;-1,127]", "[B;-1,127]"},
        {"[B;1s]", "snbt.parser.invalid_array_element_type at 5"},
        {"[I;1L]", "snbt.parser.invalid_array_element_type at 5"},
        {"[I;255ub]", "[I;-1]"},
        {"[I;-1b,0xFFFFs,0xFFs]", "[I;-1,-1,255]"},
        {"[B;128]",
         "snbt.parser.number_parse_failure at 6: Value out of range. Value:\"128\" Radix:10"},
        {"[L;9223372036854775807]", "[L;9223372036854775807]"},
        {"[B;1.5]", "argument.literal.incorrect at 4: ,"},
        {"[I;a]", "snbt.parser.expected_decimal_numeral at 3"},
        {"{a:1} rest", R"({"a":1})"},
        {"", "snbt.parser.expected_unquoted_string at 0"},
        {"   ", "snbt.parser.expected_unquoted_string at 3"},
        {"\xE3\x80\x80 1", "1"},                                      // U+3000 is white space
        {"\xE2\x80\x80 1", "1"},                                      // and so is U+2000
        {"\xC2\xA0 1", "snbt.parser.expected_unquoted_string at 0"},  // U+00A0 is not
    });
}

TEST(Snbt, reads_numbers_by_the_games_rules) {
    // Decimal numbers are signed unless marked u; hex and binary ones are unsigned unless marked
    // s. So 0xFFFFFFFF is -1, 0xFFsb is out of range and -0x1 is refused, but -0x1si is -1. 0b
    // alone is the byte 0, and 0b102 gives 2 from 0b10, with the last digit left unread.
    // Underscores may stand between digits, not at the end, and are removed before conversion. A
    // number error is placed after the suffix: 128b fails at 4. Floats may underflow to zero but
    // not overflow to infinity.
    check({
        {"1", "1"},
        {"1b", "1b"},
        {"1s", "1s"},
        {"1L", "1L"},
        {"1ub", "1b"},
        {"1sb", "1b"},
        {"1us", "1s"},
        {"1u", "1"},
        {"1f", "1.0f"},
        {"1d", "1.0d"},
        {"1.0", "1.0d"},
        {"1e0", "1.0d"},
        {".5", "0.5d"},
        {"5.", "5.0d"},
        {"1.5e+3", "1500.0d"},
        {"1.5E-3f", "0.0015f"},
        {"0b", "0b"},
        {"0b101", "5"},
        {"0x1F", "31"},
        {"0xFFFFFFFF", "-1"},
        {"0xFFFFFFFFFFFFFFFFL", "-1L"},
        {"-0x1si", "-1"},
        {"-0x80sb", "-128b"},
        {"0b102", "2"},
        {"012", "snbt.parser.leading_zero_not_allowed at 3"},
        {"01.5", "1.5d"},
        {"1__0", "10"},
        {"_1", R"("_1")"},
        {"1_", "snbt.parser.underscore_not_allowed at 2"},
        {"1._5", "snbt.parser.underscore_not_allowed at 4"},
        {"0x", "snbt.parser.expected_hex_numeral at 2"},
        {"-", "snbt.parser.expected_decimal_numeral at 1"},
        {".", "snbt.parser.expected_decimal_numeral at 1"},
        {"1e", "snbt.parser.expected_decimal_numeral at 2"},
        {"- 5", "-5"},
        {"1 .5", "1.5d"},
        {"1 b", "1b"},
        {"+7", "7"},
        {"-0.0", "0.0d"},
        {"-0.0f", "0.0f"},
        {"1e-50f", "0.0f"},
        {"1e-400", "0.0d"},
        {"1.4e-45f", "1.4E-45f"},
        {"1e39f", "snbt.parser.infinity_not_allowed at 5"},
        {"1e309", "snbt.parser.infinity_not_allowed at 5"},
        {"1e99999999999999999999", "snbt.parser.infinity_not_allowed at 22"},
        {"1.5b", "1.5d"},
        {"-128b", "-128b"},
        {"-129b",
         "snbt.parser.number_parse_failure at 5: Value out of range. Value:\"-129\" Radix:10"},
        {"128b",
         "snbt.parser.number_parse_failure at 4: Value out of range. Value:\"128\" Radix:10"},
        {"0xFFsb",
         "snbt.parser.number_parse_failure at 6: Value out of range. Value:\"FF\" Radix:16"},
        {"-1ub", "snbt.parser.expected_non_negative_number at 4"},
        {"-0x1", "snbt.parser.expected_non_negative_number at 4"},
        {"255ub", "-1b"},
        {"300ub", "snbt.parser.number_parse_failure at 5: out of range: 300"},
        {"3000000000ub",
         "snbt.parser.number_parse_failure at 12: For input string: \"3000000000\""},
        {"99999999999999999999b",
         "snbt.parser.number_parse_failure at 21: For input string: \"99999999999999999999\""},
        {"2147483647", "2147483647"},
        {"-2147483648", "-2147483648"},
        {"2147483648", "snbt.parser.number_parse_failure at 10: For input string: \"2147483648\""},
        {"0x1FFFFFFFF",
         "snbt.parser.number_parse_failure at 11: String value 1FFFFFFFF exceeds range of unsigned "
         "int."},
        {"0x1_ffff_ffff",
         "snbt.parser.number_parse_failure at 13: String value 1ffffffff exceeds range of unsigned "
         "int."},
        {"0x1FFFFFFFFsi",
         "snbt.parser.number_parse_failure at 13: For input string: \"1FFFFFFFF\" under radix 16"},
        {"0x1FFFFFFFFFFFFFFFFL",
         "snbt.parser.number_parse_failure at 20: String value 1FFFFFFFFFFFFFFFF exceeds range of "
         "unsigned long."},
        {"9223372036854775807L", "9223372036854775807L"},
        {"-9223372036854775808L", "-9223372036854775808L"},
        {"9223372036854775808L",
         "snbt.parser.number_parse_failure at 20: For input string: \"9223372036854775808\""},
        {"0b1111111111111111111111111111111111111111111111111111111111111111uL", "-1L"},
        {"0b10000000000000000000000000000000000000000000000000000000000000000uL",
         "snbt.parser.number_parse_failure at 69: String value "
         "10000000000000000000000000000000000000000000000000000000000000000 exceeds range of "
         "unsigned long."},
    });
}

TEST(Snbt, reads_strings_and_escapes) {
    check({
        {R"("a'b")", R"("a'b")"},
        {R"('a"b')", R"("a\"b")"},
        {R"('\u00e9\N{LATIN SMALL LETTER E WITH ACUTE}')", R"("\u00E9\u00E9")"},
        {R"('\N{ latin small letter a }')", R"("a")"},
        {R"('\N{LATIN CAPITAL LETTER Z}')", R"("Z")"},
        {R"('\x41\U0001F600')", R"("A\uD83D\uDE00")"},
        {R"('\uD800')", R"("\uD800")"},
        {R"('\b\s\t\n\f\r\\\'\"')", R"("\u0008 \u0009\u000A\u000C\u000D\\'\"")"},
        {"'\\ \tn'", R"("\u000A")"},  // white space between the backslash and the letter
        {"'\xF0\x9F\x98\x80'", R"("\uD83D\uDE00")"},
        {"'\xFF'", R"("\uFFFD")"},
        // A cut-short sequence is one replacement, and so is an encoded surrogate, as Java decodes.
        {"'\xE3\x80'", R"("\uFFFD")"},
        {"'\xED\xA0\x80x'", R"("\uFFFDx")"},
        {R"('\U00110000')", "snbt.parser.invalid_codepoint at 11: U+00110000"},
        {R"('\u12')", "snbt.parser.expected_hex_escape at 3: 4"},
        {R"('\x4')", "snbt.parser.expected_hex_escape at 3: 2"},
        {R"('\U0001F60')", "snbt.parser.expected_hex_escape at 3: 8"},
        {R"('\q')", "argument.literal.incorrect at 2: b"},
        {"'\\", "argument.literal.incorrect at 2: b"},
        {R"('\N{}')", "snbt.parser.invalid_character_name at 4"},
        {R"('\N{NO SUCH NAME}')", "snbt.parser.invalid_character_name at 17"},
        {R"('\N{HANGUL SYLLABLES AC00}')", R"("\uAC00")"},
        {R"('\Nx')", "argument.literal.incorrect at 3: {"},
        {R"('\N{A')", "argument.literal.incorrect at 5: }"},
        {"'abc", "snbt.parser.invalid_string_contents at 4"},
        {"\"", "snbt.parser.invalid_string_contents at 1"},
        {"abc-1.5+x", R"("abc-1.5+x")"},
    });
}

TEST(Snbt, reads_words_booleans_and_operations) {
    // TRUE and False match in either case, but operation names don't: Bool is unknown. An
    // operation is looked up by name and argument count together, hence bool/2 in the error, and a
    // trailing comma adds no argument. bool tests the number against zero without rounding it
    // first, so 0.5 is true and -0.0f is false. Lookup errors are placed after the closing
    // parenthesis, at 7 for true(1).
    check({
        {"TRUE", "1b"},
        {"False", "0b"},
        {"truex", R"("truex")"},
        {"true(1)", "snbt.parser.no_such_operation at 7: true/1"},
        {"bool(0.5)", "1b"},
        {"bool(0)", "0b"},
        {"bool(-0.0f)", "0b"},
        {"bool(2L)", "1b"},
        {"bool ( 1 , )", "1b"},
        {"bool(1,2)", "snbt.parser.no_such_operation at 9: bool/2"},
        {"bool('x')", "snbt.parser.expected_number_or_boolean at 9"},
        {"bool(true)", "1b"},
        {"bool(1 2)", "argument.literal.incorrect at 7: ,"},
        {"foo()", "snbt.parser.no_such_operation at 5: foo/0"},
        {"Bool(1)", "snbt.parser.no_such_operation at 7: Bool/1"},
        {"uuid(1)", "snbt.parser.expected_string_uuid at 7"},
        {"uuid('not-a-uuid')", "snbt.parser.expected_string_uuid at 18"},
        {"{a:bool(1)}", R"({"a":1b})"},
    });
}

TEST(Snbt, uuid_gives_the_four_words_most_significant_first) {
    // Each word is a signed 32-bit value: f81d4fae is 4162670510, which less 2^32 gives
    // -132296786. Groups may be shorter than the usual 8-4-4-4-12 digits and are then filled with
    // zeros on the left, but there must be exactly five of them.
    check({
        {"uuid('00000000-0000-0000-0000-000000000001')", "[I;0,0,0,1]"},
        {"uuid(\"f81d4fae-7dec-11d0-a765-00a0c91e6bf6\")",
         "[I;-132296786,2112623056,-1486552928,-920753162]"},
        {"uuid('\xD9\xA0-0-0-0-\xD9\xA1')",
         "[I;0,0,0,1]"},  // Arabic-Indic digits, as Java reads them
        {"uuid('1-2-3-4-5-6')", "snbt.parser.expected_string_uuid at 19"},
        {"uuid('\\uD800-0-0-0-1')", "snbt.parser.expected_string_uuid at 22"},
    });
}

// A number looks past white space for a suffix or a fraction, so it must step back when it finds
// none: "1.5 " ends at 3 and "1s u" at 2. In "1u" the u has no type letter after it, so it is left
// unread and the cursor is 1. Callers that parse a value within a longer text depend on this.
TEST(Snbt, leaves_the_cursor_just_after_the_value) {
    struct CursorCase {
        std::string input;
        std::size_t cursor;
    };
    const CursorCase cases[] = {
        {"1u", 1}, {"[1] x", 3}, {"1.5 ", 3}, {"  'x' ", 5}, {"0b2", 2}, {"1s u", 2}, {"abc(", 3},
    };
    for (const auto& c : cases) {
        SnbtReader reader(c.input);
        const auto result = parse_snbt(reader);
        if (c.input == "abc(") {
            // An operation whose argument list never ends: the parse fails at the end.
            ASSERT_FALSE(result);
            // The parenthesis turns the word into an operation, so the reader then wants an
            // argument and fails at the end of the text instead of returning the string "abc".
            EXPECT_EQ(result.error().text(), "snbt.parser.expected_unquoted_string at 4");
            continue;
        }
        ASSERT_TRUE(result) << c.input << ": " << result.error().text();
        EXPECT_EQ(reader.cursor, c.cursor) << c.input;
        // Each level entered must be left again, or a reader used for several values would slowly
        // use up its nesting allowance.
        EXPECT_EQ(reader.depth, 0) << c.input;
    }
}

TEST(Snbt, accepts_512_nested_levels_and_refuses_the_513th) {
    auto repeat = [](std::string_view piece, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += piece;
        return s;
    };
    struct Nesting {
        std::string open;
        std::string inner;
        std::string close;
    };
    // Lists, compounds and operation calls are tried separately, since each kind has to count its
    // own level for the limit to hold.
    const Nesting kinds[] = {{"[", "1", "]"}, {"{a:", "1", "}"}, {"bool(", "1", ")"}};
    for (const auto& k : kinds) {
        const auto ok = repeat(k.open, 512) + k.inner + repeat(k.close, 512);
        EXPECT_TRUE(snbt_to_nbt(ok)) << k.open;
        const auto deep = repeat(k.open, 513) + k.inner + repeat(k.close, 513);
        const auto result = snbt_to_nbt(deep);
        ASSERT_FALSE(result) << k.open;
        // At the bracket itself, or just after the parenthesis of an operation.
        const auto position = k.open == "bool(" ? 513 * k.open.size() : 512 * k.open.size();
        // For "[" the 513th bracket is at 512, after 512 others. For "{a:" it is at 512 * 3 =
        // 1536. For "bool(" the error comes after the 513th parenthesis, at 513 * 5 = 2565.
        EXPECT_EQ(result.error().message,
                  fmt::format("arguments.nbtpath.too_deep at {}", position));
    }
    // The array counts as a level of its own.
    EXPECT_FALSE(snbt_to_nbt(repeat("[", 512) + "[I;1]" + repeat("]", 512)));
    // 511 lists and the array make 512 levels, the most allowed; one more list in the line above
    // makes 513.
    EXPECT_TRUE(snbt_to_nbt(repeat("[", 511) + "[I;1]" + repeat("]", 511)));
}

TEST(Snbt, hostile_input_fails_cleanly) {
    // Deep nesting far past the limit stops at the limit, without exhausting the stack.
    EXPECT_EQ(outcome(std::string(1'000'000, '[')), "arguments.nbtpath.too_deep at 512");
    // A huge flat compound is read in one sort, not one insertion per key.
    std::string big = "{";
    // The keys are written in falling number order, so they don't arrive sorted, although the
    // compound holds them in sorted order. The comma after the last pair is allowed.
    for (int i = 200'000; i > 0; --i) big += fmt::format("k{}:{},", i, i);
    big += "}";
    const auto result = snbt_to_nbt(big);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->as_compound()->size(), 200'000u);
    // Digits beyond any width and a long exponent are errors or values, never crashes.
    EXPECT_EQ(outcome(std::string(5000, '9') + "L").substr(0, 46),
              "snbt.parser.number_parse_failure at 5001: For ");
    EXPECT_EQ(outcome("0." + std::string(5000, '0') + "1"), "0.0d");
}

// Random token soup: every outcome is a value with the cursor inside the text and the depth
// back at zero, or an error positioned inside the text (run under ASan this also guards
// every read past the end).
TEST(Snbt, random_token_soup_never_reads_outside_the_text) {
    const std::string_view tokens[] = {
        "{",    "}",        "[",    "]",     ",",    ":",    ";",
        "'",    "\"",       "\\",   "B",     "I",    "L",    "1",
        "0",    "9",        "x",    "b",     "e",    "f",    ".",
        "-",    "+",        "_",    "u",     "s",    " ",    "a",
        "(",    ")",        "N",    "U",     "bool", "uuid", "\xE3\x80\x80",
        "\xFF", "\xE3\x80", "\\N{", "\\u00", "0x",   "0b",
    };
    // The seed is fixed, and the C++ standard defines the engine's output. Taking remainders
    // instead of using a library distribution, whose results may differ between platforms, keeps
    // the inputs the same everywhere, so a failure can be repeated.
    std::mt19937 random(1221);
    for (int round = 0; round < 20000; ++round) {
        std::string input;
        // Gives 0 to 23 tokens, so the empty text is tried as well.
        const auto length = random() % 24;
        for (unsigned i = 0; i < length; ++i) input += tokens[random() % std::size(tokens)];
        SnbtReader reader(input);
        const auto result = parse_snbt(reader);
        if (result) {
            // The cursor may equal the size, which means the value ran to the end of the text.
            EXPECT_LE(reader.cursor, input.size()) << input;
            EXPECT_EQ(reader.depth, 0) << input;
        } else {
            EXPECT_LE(result.error().position, input.size()) << input;
            EXPECT_LE(reader.cursor, input.size()) << input;
        }
    }
}

// Every prefix of texts that end inside a string, an escape, a number or a container: a
// failure is positioned inside the text and leaves the cursor there too.
TEST(Snbt, a_text_cut_anywhere_fails_inside_the_text) {
    const std::string texts[] = {
        R"('a\\b\x41\u00e9\U0001F600\N{LATIN SMALL LETTER A}\ n')",
        R"({"k":[B;1b,2b],l:[I;1,-2],m:[L;3L],n:1.5e3f,o:0x1Fus,p:bool(1),q:uuid('1-2-3-4-5')})",
        "[1_000, -0b101, 2.e-1d, \u3000 'x']",
    };
    for (const auto& text : texts) {
        // Runs from the empty prefix up to and including the whole text. The cut is made by bytes,
        // so in the third text it also falls inside the three bytes of U+3000.
        for (std::size_t n = 0; n <= text.size(); ++n) {
            const std::string prefix = text.substr(0, n);
            SnbtReader reader(prefix);
            const auto result = parse_snbt(reader);
            // Stands outside the failure branch because the bound holds for a successful parse
            // too. No outcome is demanded, so a prefix that happens to be a full value is fine.
            EXPECT_LE(reader.cursor, prefix.size()) << prefix;
            if (!result) {
                EXPECT_LE(result.error().position, prefix.size()) << prefix;
            }
        }
    }
}
