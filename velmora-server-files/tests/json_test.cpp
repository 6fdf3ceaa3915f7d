// The game's JSON reader and writers: messages, number texts, member order, escapes.
#include "velmora/server_files/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"

using velmora::server_files::JsonValue;
namespace json = velmora::server_files::json;

namespace {

// The writers append to the string they are given, so each helper starts from an empty one.
std::string pretty(const JsonValue& v) {
    std::string out;
    json::write_pretty(v, out);
    return out;
}

std::string compact(const JsonValue& v) {
    std::string out;
    json::write_compact(v, out);
    return out;
}

// nested_arrays(2, "1") gives "[[1]]"; used to probe the depth limit from both sides.
std::string nested_arrays(int n, std::string_view inner = "") {
    return std::string(static_cast<std::size_t>(n), '[') + std::string(inner) +
           std::string(static_cast<std::size_t>(n), ']');
}

}  // namespace

// Each text must fail with the exact message. The flag asks whether the document has to end after
// the first value.
TEST(Json, reader_errors_carry_the_games_messages) {
    struct Case {
        std::string text;
        bool whole;
        std::string error;
    };
    // Positions count characters, not bytes: the byte order mark moves the error in "[1,]" from 3
    // to 4, and the two-byte é counts as one, which puts x at 6. A malformed number or word is
    // reported at its start. The depth cases show that the limit of 128 also covers a plain value
    // inside the innermost array.
    const std::vector<Case> cases = {
        {"", false, "End of input"},
        {"   ", false, "End of input"},
        {"\xEF\xBB\xBF", false, "End of input"},
        {"[", false, "End of input"},
        {"[1", false, "Unterminated array"},
        {"[1 2]", false, "Unterminated array"},
        {"[1,]", false, "Malformed JSON at 3"},
        {"\xEF\xBB\xBF[1,]", false, "Malformed JSON at 4"},
        {"{\"a\":1,}", false, "Expected name"},
        {"{\"a\":1", false, "Unterminated object"},
        {"{\"a\" 1}", false, "Expected ':'"},
        {"{a:1}", false, "Expected name"},
        {"01", false, "Malformed JSON at 0"},
        {"1.", false, "Malformed JSON at 0"},
        {".5", false, "Malformed JSON at 0"},
        {"+1", false, "Malformed JSON at 0"},
        {"-", false, "Malformed JSON at 0"},
        {"True", false, "Malformed JSON at 0"},
        {"NaN", false, "Malformed JSON at 0"},
        {"[\"\xC3\xA9\", x]", false, "Malformed JSON at 6"},
        {"[\xEF\xBB\xBF]", false, "Malformed JSON at 1"},
        {"\"abc", false, "Unterminated string"},
        {"\"abc\\", false, "Unterminated escape"},
        {"\"a\nb\"", false, "Unescaped control character"},
        {"\"\\x\"", false, "Invalid escape sequence"},
        {"\"\\u12\"", false, "bad escape"},
        {"\"\\u12g4\"", false, "invalid digit found in string"},
        {"\"\\u1+34\"", false, "invalid digit found in string"},
        {"[] x", true, "Did not consume the entire document."},
        {nested_arrays(129), false, "Nesting too deep"},
        {nested_arrays(128, "1"), false, "Nesting too deep"},
    };
    for (const auto& c : cases) {
        auto result = json::parse(c.text, c.whole);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().message, c.error) << c.text;
    }
}

TEST(Json, reader_keeps_numbers_as_written_and_members_in_first_seen_order) {
    // The second "b" replaces the value but keeps the first one's place, and -0 and 1.50 come back
    // as written. The tail is ignored because the whole document is not required.
    auto v = json::parse(" {\"b\": 1.5e3, \"a\": -0, \"b\": [true, false, null], \"c\": 1.50} tail",
                         false);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(compact(*v), R"({"b":[true,false,null],"a":-0,"c":1.50})");
    // Past a few members names are found through an index; a repeat still keeps its place.
    std::string wide = "{";
    for (int i = 0; i < 40; ++i)
        wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // The two repeats aim at a member near the start and at the last one, so 40 members must
    // remain, each at its old index.
    wide += "\"k3\":\"late\",\"k39\":null}";
    auto w = json::parse(wide, true);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->as_object()->size(), 40u);
    EXPECT_EQ(*(*w->as_object())[3].value.as_string(), "late");
    EXPECT_TRUE((*w->as_object())[39].value.is_null());
    // The deepest nesting that is still accepted; 129 levels fail in the test above.
    EXPECT_TRUE(json::parse(nested_arrays(128), true));
    // A leading byte order mark and trailing white space do not count as leftover text, even when
    // the whole document is required.
    EXPECT_TRUE(json::parse("\xEF\xBB\xBF{} \r\n\t", true));
    // The same text fails in the test above when the whole document is required.
    auto whole = json::parse("[] x", false);
    ASSERT_TRUE(whole);
    EXPECT_EQ(compact(*whole), "[]");
}

TEST(Json, string_escapes_and_surrogates_decode) {
    struct Case {
        std::string text;
        std::string value;
    };
    const std::vector<Case> cases = {
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\ud83dx")", "\xEF\xBF\xBDx"},
        {R"("\ude00\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {R"("\u+041")", "A"},
        {R"("\u00E9\/\b\f\n\r\t\"\\")", "\xC3\xA9/\b\f\n\r\t\"\\"},
        // Every hex letter in both cases.
        {R"("\uabcd\u00ef\u0fa0")", "\xEA\xAF\x8D\xC3\xAF\xE0\xBE\xA0"},
        {R"("\uABCD\u00EF\u0FA0")", "\xEA\xAF\x8D\xC3\xAF\xE0\xBE\xA0"},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.text, true);
        ASSERT_TRUE(v) << c.text << ": " << v.error().message;
        ASSERT_NE(v->as_string(), nullptr);
        EXPECT_EQ(*v->as_string(), c.value) << c.text;
    }
}

TEST(Json, writers_lay_out_and_escape_as_the_game_does) {
    // The pretty writer leaves null members out of objects, while the compact one writes them. A
    // null inside an array stays, since dropping it would shift the elements after it.
    JsonValue only_null = JsonValue::object();
    only_null.insert("a", JsonValue::Null{});
    EXPECT_EQ(pretty(only_null), "{}");
    EXPECT_EQ(compact(only_null), R"({"a":null})");
    EXPECT_EQ(pretty(JsonValue(JsonValue::Array{})), "[]");
    EXPECT_EQ(pretty(JsonValue(JsonValue::Array{JsonValue::Null{}})), "[\n  null\n]");
    // The pretty writer escapes the characters that matter in HTML, and the compact writer leaves
    // them alone.
    EXPECT_EQ(pretty(JsonValue("<b>&'=")), R"("\u003cb\u003e\u0026\u0027\u003d")");
    EXPECT_EQ(compact(JsonValue("<b>&'=")), R"("<b>&'=")");
    // Control characters below 0x20 and the separators U+2028 and U+2029 are escaped, but 0x7F and
    // other non-ASCII text go out as they are.
    EXPECT_EQ(compact(JsonValue("\x1f\x7f/\xE2\x80\xA8\xE2\x80\xA9\xC3\xA9")),
              "\"\\u001f\x7f/\\u2028\\u2029\xC3\xA9\"");

    JsonValue entry = JsonValue::object();
    entry.insert("uuid", "x");
    entry.insert("name", "y");
    entry.insert("uuid", "z");  // replaced in place
    EXPECT_EQ(pretty(JsonValue(JsonValue::Array{entry})),
              "[\n  {\n    \"uuid\": \"z\",\n    \"name\": \"y\"\n  }\n]");
}

// Compares with the real Gson library run under Java, so the expected layout does not depend on
// texts typed in here.
TEST(Json, pretty_output_equals_gsons) {
    if (!velmora::testing::have_program("java")) VELMORA_PEER_MISSING() << "no java";
    const std::vector<std::string> docs = {
        R"([])",
        R"({})",
        R"([{"uuid":"0-0-0-0-1","name":"Steve","level":4,"bypassesPlayerLimit":false}])",
        R"({"a":null,"b":[null,1,-0,1.50,2E+5,{"c":{}},[]],"d":"<&'=>\u001f\u007f\u2028\u2029 é 😀"})",
        R"([[[[1]]],{"x":{"y":{"z":[true,false]}}},"\"\\\/\b\f\n\r\t"])",
        R"({"only":null})",
    };
    std::string input;
    // A zero byte ends each document, in the input and in both outputs, so one Java run can handle
    // them all.
    for (const auto& d : docs) input += d + '\0';
    auto run = VELMORA_RUN_JAVA("GsonPretty", {}, input);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string ours;
    for (const auto& d : docs) {
        auto v = json::parse(d, true);
        ASSERT_TRUE(v) << d;
        // Appends to the same string for every document, which builds the output in the form the
        // Java program prints.
        json::write_pretty(*v, ours);
        ours += '\0';
    }
    EXPECT_EQ(ours, run.out);
}
