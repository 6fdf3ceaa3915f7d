// The JSON value: the three parser modes, the depth limit, the writer's order and escapes,
// the NBT conversions, and agreement with Python's json module on strings.
#include <gtest/gtest.h>

#include <string>

#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/world/datafix/json.hpp"

namespace velmora::datafix::json {
namespace {

using core::NbtTag;

JavaString u16(std::string_view s) {
    return core::java_string_from_str(s);
}
std::string u8(const JavaString& s) {
    return core::java_string_to_string(s);
}

// The value's compact form, or "none".
std::string parsed(std::string_view text, Mode mode) {
    JavaString units = u16(text);
    // Calls parse_value directly, starting at depth 0, because that takes a mode and leaves the
    // text after the value unread. The parsers for whole texts are tested separately below.
    Reader in{units, 0, mode};
    auto v = parse_value(in, 0);
    return v ? u8(write(*v)) : "none";
}

TEST(Json, values_in_each_mode) {
    struct Case {
        std::string_view text;
        std::string_view strict, lenient, any_case;
    };
    // "none" means refused. In these rows the any-case mode differs from strict just in taking
    // literals such as TRUE. Lenient also reads ';' as a comma and '=' or '=>' as a colon, fills
    // empty array places with null, and turns malformed numbers and bare words into strings. Keys
    // come out sorted, while numbers keep their spelling.
    const Case cases[] = {
        {R"({"b":[1,-2.5e+3,true,null],"a":"x"})", R"({"a":"x","b":[1,-2.5e+3,true,null]})",
         R"({"a":"x","b":[1,-2.5e+3,true,null]})", R"({"a":"x","b":[1,-2.5e+3,true,null]})"},
        {"TRUE", "none", "true", "true"},
        {"nUlL", "none", "null", "null"},
        {"[1,]", "none", "[1,null]", "none"},
        {"[,]", "none", "[null,null]", "none"},
        {"[1;2]", "none", "[1,2]", "none"},
        {"{a=1;b=>2}", "none", R"({"a":1,"b":2})", "none"},
        {"{'k':'v'}", "none", R"({"k":"v"})", "none"},
        {"'x'", "none", R"("x")", "none"},
        {"01", "none", R"("01")", "none"},
        {"-", "none", R"("-")", "none"},
        {"1.", "none", R"("1.")", "none"},
        {".5", "none", R"(".5")", "none"},
        {"abc", "none", R"("abc")", "none"},
        {"1#", "none", "1", "none"},
        {"1=", "none", "1", "none"},
        {"1 #", "1", "1", "1"},  // what follows the value is not looked at
        {"{}", "{}", "{}", "{}"},
        {"[]", "[]", "[]", "[]"},
        {"{\"a\":1,}", "none", "none", "none"},
        {"[1 2]", "none", "none", "none"},
        {"", "none", "none", "none"},
        {"/* c */ 1", "none", "1", "none"},
        {"/*/ 1", "none", "none", "none"},
        {R"("a\qb")", "none", R"("aqb")", "none"},
        {"\"a\tb\"", "none", R"("a\tb")", "none"},
        {R"("\u00e9\u00C9\/\'")", "\"\u00e9\u00c9/'\"", "\"\u00e9\u00c9/'\"", "\"\u00e9\u00c9/'\""},
        {R"("\u12")", "none", "none", "none"},
        {R"("abc)", "none", "none", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parsed(c.text, Mode::Strict), c.strict) << c.text;
        EXPECT_EQ(parsed(c.text, Mode::Lenient), c.lenient) << c.text;
        EXPECT_EQ(parsed(c.text, Mode::StrictAnyCase), c.any_case) << c.text;
    }
}

// After the value the strict parser permits white space alone, and the lenient one also a closed
// or line comment.
TEST(Json, whole_text_parsers_judge_what_follows) {
    EXPECT_TRUE(parse(u"1 \n"));
    EXPECT_FALSE(parse(u"1 # c"));
    EXPECT_FALSE(parse(u"1 /* c */"));
    EXPECT_FALSE(parse(u"1 x"));
    EXPECT_TRUE(parse_lenient(u"1 // c"));
    // A top-level null is the exception here: the lenient parser accepts it whatever follows,
    // while the same word after 1 is refused.
    EXPECT_TRUE(parse_lenient(u"null garbage"));
    EXPECT_FALSE(parse_lenient(u"1 garbage"));
    EXPECT_FALSE(parse_lenient(u"1 /* open"));
}

TEST(Json, nesting_stops_at_depth_255) {
    auto nested = [](std::size_t levels, std::string_view inner) {
        return u16(std::string(levels, '[') + std::string(inner) + std::string(levels, ']'));
    };
    // The outermost array has depth 0, so the innermost of 256 has depth 255 and, being empty,
    // needs nothing deeper. A number inside it would be at depth 256 and is refused; with 255
    // arrays the number itself sits at 255.
    EXPECT_TRUE(parse(nested(256, "")));
    EXPECT_FALSE(parse(nested(256, "1")));
    EXPECT_TRUE(parse(nested(255, "1")));
    // A hostile depth fails without touching more than 256 frames of stack.
    EXPECT_FALSE(parse(nested(1'000'000, "")));
    EXPECT_FALSE(parse(u16(std::string(1'000'000, '{'))));
}

TEST(Json, a_repeated_key_keeps_its_first_place_and_last_value) {
    for (int repeat_at : {5, 35}) {  // below and above the builder's switch to an index
        std::string text = "{";
        for (int i = 0; i < 40; ++i) {
            if (i) text += ',';
            // One key is replaced by a second k2. With repeat_at 5 the fifth member is k2 with
            // value 4 and k4 is missing, so 39 members remain: k2 stays at index 2 but holds 4,
            // and k39 moves up to index 38.
            int key = i == repeat_at - 1 ? 2 : i;
            text += "\"k" + std::to_string(key) + "\":" + std::to_string(i);
        }
        text += "}";
        auto v = parse(u16(text));
        ASSERT_TRUE(v);
        const Object& members = *v->as_object();
        ASSERT_EQ(members.size(), 39u);
        EXPECT_EQ(members[2].key, u"k2");
        EXPECT_EQ(members[2].value, Value::number(std::to_string(repeat_at - 1)));
        EXPECT_EQ(members[38].key, u"k39");
        ASSERT_TRUE(v->get("k39"));
    }
    // A list of members given in code follows the same rule as parsed text: b stays in front and
    // takes its later value, false.
    auto built = Value::object({{"b", Value(true)}, {"a", Value(false)}, {"b", Value(false)}});
    EXPECT_EQ(built.as_object()->size(), 2u);
    EXPECT_EQ(built.as_object()->front().key, u"b");
    EXPECT_EQ(*built.get("b")->as_bool(), false);
}

TEST(Json, writer_sorts_keys_and_escapes_controls) {
    auto v = Value::object(
        {{"b", Value::number("1")}, {"a", Value::number("2")}, {"ab", Value::number("3")}});
    // A key that is the start of another sorts first, hence a, ab, b.
    EXPECT_EQ(u8(write(v)), R"({"a":2,"ab":3,"b":1})");
    JavaString s = u"\u0001\u2028\u2029\u00e9/\u007f\"\\\b\t\n\f\r";
    EXPECT_EQ(write(Value(s)), u"\"\\u0001\\u2028\\u2029\u00e9/\u007f\\\"\\\\\\b\\t\\n\\f\\r\"");
    EXPECT_EQ(literal_text(u"hi \"x\""), u"{\"text\":\"hi \\\"x\\\"\"}");
    EXPECT_EQ(translatable_text("chat.type.text"), u"{\"translate\":\"chat.type.text\"}");
    // Unpaired surrogates travel through a \u escape and back unchanged.
    auto lone = parse(u"\"\\ud800x\\uDC00\"");
    ASSERT_TRUE(lone);
    EXPECT_EQ(*lone->as_string(), (JavaString{0xd800, u'x', 0xdc00}));
}

TEST(Json, numbers_become_the_narrowest_exact_tag) {
    struct Case {
        std::string_view text;
        NbtTag expected;
    };
    // The value counts, not its spelling: 1.0 and 100e-2 are whole and become bytes, and 128 is
    // one too many for a byte. 9223372036854775808 passes the largest long but is exact as a
    // float, and so is 0.5; 0.1 loses digits as a float and becomes a double. 1e400 overflows to
    // infinity, which a float can hold.
    const Case cases[] = {
        {"1.0", NbtTag::of_byte(1)},
        {"1e2", NbtTag::of_byte(100)},
        {"100e-2", NbtTag::of_byte(1)},
        {"-0.0", NbtTag::of_byte(0)},
        {"-128", NbtTag::of_byte(-128)},
        {"128", NbtTag::of_short(128)},
        {"-32769", NbtTag::of_int(-32769)},
        {"2147483648", NbtTag::of_long(2147483648LL)},
        {"9223372036854775807", NbtTag::of_long(9223372036854775807LL)},
        {"-9223372036854775808", NbtTag::of_long(std::numeric_limits<std::int64_t>::min())},
        {"9223372036854775808", NbtTag::of_float(9223372036854775808.0f)},
        {"0.5", NbtTag::of_float(0.5f)},
        {"0.1", NbtTag::of_double(0.1)},
        {"1.5e1", NbtTag::of_byte(15)},
        {"1e400", NbtTag::of_float(std::numeric_limits<float>::infinity())},
        {"1e-9223372036854775808", NbtTag::of_float(0.0f)},
        {"1234567890123456789012345", NbtTag::of_double(1234567890123456789012345.0)},
        {"NaN", NbtTag::of_double(std::numeric_limits<double>::quiet_NaN())},
        {"1.0E10", NbtTag::of_long(10000000000LL)},
    };
    for (const auto& c : cases) {
        auto tag = to_nbt(Value::number(std::string(c.text)));
        ASSERT_TRUE(tag) << c.text;
        // The NaN row relies on tag equality treating two NaN values as equal, unlike the plain ==
        // of doubles.
        EXPECT_EQ(*tag, c.expected) << c.text;
    }
}

TEST(Json, nbt_conversions_both_ways) {
    auto v = parse(u"{\"s\":\"x\",\"f\":false,\"n\":null,\"l\":[null,1,\"a\"]}");
    ASSERT_TRUE(v);
    auto tag = to_nbt(*v);
    ASSERT_TRUE(tag);
    core::NbtCompound expected;
    expected.insert("s", NbtTag::of_string("x"));
    expected.insert("f", NbtTag::of_byte(0));
    // Nulls leave no trace: the member n disappears and the list loses its first element. A null
    // on its own gives no tag at all, as the check below shows.
    expected.insert("l", NbtTag(core::NbtList{NbtTag::of_byte(1), NbtTag::of_string("a")}));
    EXPECT_EQ(*tag, NbtTag(expected));
    EXPECT_FALSE(to_nbt(Value(Null{})));

    core::NbtCompound c;
    c.insert("d", NbtTag::of_double(1.0e10));
    c.insert("f", NbtTag::of_float(std::numeric_limits<float>::quiet_NaN()));
    c.insert("b", NbtTag::of_byte(1));
    c.insert("ia", NbtTag(core::NbtIntArray{-1, 2}));
    c.insert("e", NbtTag());
    // The way back is not an exact inverse. A byte 1 becomes the number 1, not true, an empty tag
    // becomes null, and NaN is written as a bare word. The keys are sorted by the writer, not by
    // the order of insertion.
    EXPECT_EQ(u8(write(from_nbt(NbtTag(c)))), R"({"b":1,"d":1.0E10,"e":null,"f":NaN,"ia":[-1,2]})");
}

// Python's json module is the peer: what we write it reads back to the same strings, and
// what it writes (surrogate escapes included) we read back to the same value.
TEST(Json, strings_agree_with_python) {
    if (!velmora::testing::have_program("python3"))
        VELMORA_PEER_MISSING() << "python3 is not installed";
    Array strings;
    for (std::string_view s : {"plain", "quote \" back \\ slash /", "\x01\x1f\x7f tab\tnl\n",
                               "\u00e9\u4e2d\U0001F600", "\u2028\u2029"})
        strings.push_back(Value::string(s));
    const Value ours(strings);
    // Our compact text goes in through standard input. With ensure_ascii Python writes the emoji
    // as two surrogate escapes, so reading its answer tests that our parser joins them again.
    auto result = velmora::testing::run_process({"python3", "-c",
                                                 "import json,sys; v=json.loads(sys.stdin.read()); "
                                                 "print(json.dumps(v, ensure_ascii=True))"},
                                                u8(write(ours)));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Python's print adds a newline, which the strict parser permits after the value.
    auto back = parse(u16(result.out));
    ASSERT_TRUE(back) << result.out;
    EXPECT_EQ(*back, ours);
}

}  // namespace
}  // namespace velmora::datafix::json
