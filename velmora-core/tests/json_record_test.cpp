// The JSON record reader's lexical side: strings and their escapes, the messages for broken
// text, and a hostile nesting that is refused, not followed down the stack.
#include "velmora/core/json_record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::core {
namespace {

// The one string of a one-element array, or the error.
std::string string_in(std::string_view text) {
    // The calls follow the reader's order: open the array, step to its element, read it. An error
    // at any step is returned as its message, so the tables below can list values and messages in
    // one column.
    JsonRecordReader in(text);
    auto form = in.begin_record("a record");
    if (!form) return form.error().message;
    auto more = in.next_element();
    if (!more) return more.error().message;
    auto value = in.read_string();
    return value ? *value : value.error().message;
}

TEST(JsonRecordReader, strings_and_their_escapes) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"(["plain"])", "plain"},
        {R"(["\"\\\/\b\f\n\r\t"])", "\"\\/\b\f\n\r\t"},
        {R"(["\u00e9\u20AC"])", "\xc3\xa9\xe2\x82\xac"},
        {R"(["\ud83d\ude00"])", "\xf0\x9f\x98\x80"},
        {"[\"caf\xc3\xa9\"]", "caf\xc3\xa9"},
        {R"(["\ude00"])", "lone leading surrogate in hex escape at line 1 column 8"},
        {R"(["\ud83dx"])", "unexpected end of hex escape at line 1 column 8"},
        {R"(["\q"])", "invalid escape at line 1 column 4"},
        {R"(["\u12g4"])", "invalid escape at line 1 column 7"},
        {"[\"a\nb\"]",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"[\"\xff\"]", "invalid unicode code point at line 1 column 3"},
        {R"(["open)", "EOF while parsing a string at line 1 column 6"},
        {R"([tru])", "expected ident at line 1 column 5"},
        {R"([01])", "invalid type: integer `0`, expected a string at line 1 column 2"},
        {R"([1.])", "invalid number at line 1 column 3"},
        {R"([-])", "invalid number at line 1 column 2"},
        {R"([{"a":[1,2,{}],"b":null}])",
         "invalid type: map, expected a string at line 1 column 24"},
        {R"([[1,]])", "trailing comma at line 1 column 5"},
        {R"([{"a" 1}])", "expected `:` at line 1 column 7"},
        {R"([{1:2}])", "key must be a string at line 1 column 3"},
        {R"([@])", "expected value at line 1 column 2"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(string_in(text), expected) << text;
}

TEST(JsonRecordReader, a_deeply_nested_value_is_refused_where_it_is_described) {
    // The array's own bracket is column 1, so column 130 is the 129th bracket inside it. The
    // reader gives up there, while it is only working out what to call the value it found instead
    // of a string, and leaves the rest of the 100,000 levels unvisited.
    const std::string deep = "[" + std::string(100000, '[') + std::string(100000, ']') + "]";
    EXPECT_EQ(string_in(deep), "recursion limit exceeded at line 1 column 130");
}

}  // namespace
}  // namespace velmora::core
